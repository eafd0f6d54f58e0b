/*
 * Tests the secret checker against abilities loaded from JSON rules, covering which actions grant
 * which right and how conditions narrow them. The rules are loaded with the operators of
 * PermissionFieldOps, as the permission service does, so "$glob" works here too.
 */
#include "internal/services/permission/secretmanager/checker.h"

#include <gtest/gtest.h>

#include "internal/services/permission/project/roles.h"
#include "internal/services/permission/service.h"

namespace kolvarine::permission::secretmanager {
namespace {

// A gtest ASSERT cannot be used in a function that returns a value. A load failure is therefore
// recorded with EXPECT, and a default ability lets the test run on without touching a missing
// result.
SecretAccessChecker Checker(const std::string& rules) {
  auto ability = tavrel::LoadFromJSON(rules, PermissionFieldOps());
  EXPECT_TRUE(ability.has_value()) << ability.error().message();
  return SecretAccessChecker(ability ? *ability : tavrel::Ability());
}

const std::vector<std::string> kNoTags;

TEST(SecretAccessCheckerTest, ReadImpliesBothRights) {
  const auto* viewer = project::BuiltInRoles::Get().Find(project::kRoleViewer);
  // A built-in role's json is a bare run of rules, so it needs brackets to become a list.
  const SecretAccessChecker v = Checker("[" + viewer->json + "]");
  EXPECT_TRUE(v.CanDescribeSecret("dev", "/", "A", kNoTags));
  EXPECT_TRUE(v.CanReadSecretValue("dev", "/", "A", kNoTags));

  const SecretAccessChecker r = Checker(R"([{"action":"read","subject":"secrets"}])");
  EXPECT_TRUE(r.CanDescribeSecret("dev", "/", "A", kNoTags));
  EXPECT_TRUE(r.CanReadSecretValue("dev", "/", "A", kNoTags));

  // "edit" shows that an unrelated action on the same subject grants neither right.
  const SecretAccessChecker none = Checker(R"([{"action":"edit","subject":"secrets"}])");
  EXPECT_FALSE(none.CanDescribeSecret("dev", "/", "A", kNoTags));
  EXPECT_FALSE(none.CanReadSecretValue("dev", "/", "A", kNoTags));
}

TEST(SecretAccessCheckerTest, DescribingDoesNotShowTheValue) {
  const SecretAccessChecker c = Checker(
      R"([{"action":"describeSecret","subject":"secrets",
           "conditions":{"secretPath":{"$glob":"/app/**"}}}])");
  EXPECT_TRUE(c.CanDescribeSecret("dev", "/app/api", "A", kNoTags));
  EXPECT_FALSE(c.CanDescribeSecret("dev", "/other", "A", kNoTags));
  // The path matches the rule, so the refusal comes from the action alone.
  EXPECT_FALSE(c.CanReadSecretValue("dev", "/app/api", "A", kNoTags));
}

TEST(SecretAccessCheckerTest, ConditionsSeeEveryFieldOfTheSecret) {
  const SecretAccessChecker c = Checker(R"([
      {"action":"readValue","subject":"secrets",
       "conditions":{"environment":"prod","secretName":{"$regex":"^DB_"},
                     "secretTags":{"$contains":"db"}}},
      {"action":"readValue","subject":"secrets","inverted":true,
       "conditions":{"secretTags":{"$contains":"frozen"}}}])");
  const std::vector<std::string> db{"db", "eu"}, frozen{"db", "frozen"};
  // The next three checks each break one condition of the first rule: the environment, the name
  // prefix, then the tag. All conditions must hold for the rule to apply.
  EXPECT_TRUE(c.CanReadSecretValue("prod", "/", "DB_URL", db));
  EXPECT_FALSE(c.CanReadSecretValue("dev", "/", "DB_URL", db));
  EXPECT_FALSE(c.CanReadSecretValue("prod", "/", "API_KEY", db));
  EXPECT_FALSE(c.CanReadSecretValue("prod", "/", "DB_URL", kNoTags));
  // The tags {"db", "frozen"} still satisfy the first rule, so it is the inverted rule that takes
  // the right back.
  EXPECT_FALSE(c.CanReadSecretValue("prod", "/", "DB_URL", frozen));
}

}  // namespace
}  // namespace kolvarine::permission::secretmanager
