/*
 * Loads abilities from JSON rules and checks that the member question and the identity question
 * are answered each by its own rule.
 */
#include "internal/services/permission/platform/checker.h"

#include <gtest/gtest.h>

#include "internal/services/permission/service.h"

namespace kolvarine::permission::platform {
namespace {

// Uses EXPECT_TRUE because an ASSERT macro cannot be used in a function that returns a value.
// Rules that fail to load therefore mark the test failed and go on with a default ability, so the
// error is never dereferenced as a value.
AssumePrivilegeChecker Checker(const std::string& rules) {
  auto ability = tavrel::LoadFromJSON(rules, PermissionFieldOps());
  EXPECT_TRUE(ability.has_value()) << ability.error().message();
  return AssumePrivilegeChecker(ability ? *ability : tavrel::Ability());
}

TEST(AssumePrivilegeCheckerTest, MembersAndIdentitiesAreAskedApart) {
  const AssumePrivilegeChecker c = Checker(R"([
      {"action":"assume-privileges","subject":"member"},
      {"action":"assume-privileges","subject":"identity",
       "conditions":{"identityId":"5b2a3e0e-0000-4000-8000-000000000001"}}])");
  EXPECT_TRUE(c.CanAssumeMemberPrivileges());
  EXPECT_TRUE(c.CanAssumeIdentityPrivileges("5b2a3e0e-0000-4000-8000-000000000001"));
  EXPECT_FALSE(c.CanAssumeIdentityPrivileges("5b2a3e0e-0000-4000-8000-000000000002"));

  // The one rule names members but another action, and no rule names identities, so both answers
  // are no.
  const AssumePrivilegeChecker none = Checker(R"([{"action":"read","subject":"member"}])");
  EXPECT_FALSE(none.CanAssumeMemberPrivileges());
  EXPECT_FALSE(none.CanAssumeIdentityPrivileges("5b2a3e0e-0000-4000-8000-000000000001"));
}

}  // namespace
}  // namespace kolvarine::permission::platform
