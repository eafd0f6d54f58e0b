/*
 * Checks the built-in roles at three levels: the shape and size of the rule lists, the JSON text
 * made from them, and the answers an ability loaded from that text gives. Static assertions add
 * compile-time checks on which action and subject types may be paired. Load is the bridge for the
 * behaviour tests, since it goes through the stored text rather than the rule objects, so an error
 * in the serialising would show there too.
 */
#include "internal/services/permission/project/roles.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "internal/services/permission/project/actions.h"
#include "tavrel/ability.h"
#include "tavrel/json.h"

namespace kolvarine::permission::project {
namespace {

// An action may be asked only about a subject of its own type.
template <class A, class S>
concept Askable = requires(const tavrel::Ability& ability, const A& action, const S& subject) {
  // Only asks whether this call would compile; nothing runs. A mismatched pair makes the concept
  // false instead of breaking the build, which is what lets the negative cases be asserted.
  tavrel::Can(ability, action, subject);
};
static_assert(Askable<decltype(actions::secrets::kReadValue), SecretSubject>);
static_assert(Askable<decltype(actions::member::kAssumePrivileges), MemberSubject>);
static_assert(!Askable<decltype(actions::member::kRead), SecretSubject>);
static_assert(!Askable<decltype(actions::identity::kRead), MemberSubject>);
static_assert(!Askable<decltype(actions::cmek::kRead), CmekSubject>);  // a tag only

// Puts back the brackets that the stored text lacks. For the no-access role this gives "[]", a
// valid list with no rules.
tavrel::Ability Load(const BuiltInRole& role) {
  auto ability = tavrel::LoadFromJSON("[" + role.json + "]");
  // The streamed message is evaluated only when the check fails, so error() isn't touched on a
  // successful load.
  EXPECT_TRUE(ability.has_value()) << role.slug << ": " << ability.error().message();
  return ability ? *ability : tavrel::Ability();
}

TEST(BuiltInRolesTest, TheVocabularyIsTheAdminList) {
  const BuiltInRole* admin = BuiltInRoles::Get().Find(kRoleAdmin);
  ASSERT_NE(admin, nullptr);
  std::set<std::string> subjects, names;
  size_t values = 0;
  for (const tavrel::JSONRule& rule : admin->rules) {
    ASSERT_EQ(rule.subject.size(), 1u);
    subjects.insert(rule.subject[0]);
    values += rule.action.size();
    names.insert(rule.action.begin(), rule.action.end());
  }
  // Equal counts of entries and distinct subjects show that no subject is listed twice.
  EXPECT_EQ(admin->rules.size(), 49u);
  EXPECT_EQ(subjects.size(), 49u);
  // 219 adds up the actions of all entries, while 70 counts distinct names, because a name used
  // under several subjects enters the set once. Adding an action to a kAll array changes the first
  // number, and the second only if its name is new.
  EXPECT_EQ(values, 219u);
  EXPECT_EQ(names.size(), 70u);
  EXPECT_EQ(admin->rules.front().subject[0], "secret-folders");
  EXPECT_EQ(admin->rules.back().subject[0], "secret-approval-request");
}

TEST(BuiltInRolesTest, EntriesAreBareGrantsAndTheListsKeepTheirLength) {
  const struct {
    std::string_view slug;
    size_t entries;
  } want[] = {{kRoleAdmin, 49},
              {kRoleMember, 43},
              {kRoleViewer, 37},
              {kRoleNoAccess, 0},
              {kRoleCryptographicOperator, 1}};
  // Ties the table to the full list, so a role added without a row here fails. ASSERT is used for
  // this and for the null check because the later lines depend on them.
  ASSERT_EQ(BuiltInRoles::Get().All().size(), std::size(want));
  for (const auto& w : want) {
    const BuiltInRole* role = BuiltInRoles::Get().Find(w.slug);
    ASSERT_NE(role, nullptr) << w.slug;
    EXPECT_EQ(role->rules.size(), w.entries) << w.slug;
    for (const tavrel::JSONRule& rule : role->rules) {
      EXPECT_FALSE(rule.action.empty());
      EXPECT_EQ(rule.subject.size(), 1u);
      EXPECT_TRUE(rule.fields.empty());
      EXPECT_FALSE(rule.conditions.has_value());
      EXPECT_FALSE(rule.inverted);
      EXPECT_TRUE(rule.reason.empty());
    }
  }
  // Slugs are compared exactly, so a capital letter is enough to miss.
  EXPECT_EQ(BuiltInRoles::Get().Find("Admin"), nullptr);
  EXPECT_EQ(BuiltInRoles::Get().Find("custom"), nullptr);
}

// The text written once at start reads back as the very rules it was made from.
TEST(BuiltInRolesTest, TheSerialisedTextReadsBackAsTheRules) {
  for (const BuiltInRole& role : BuiltInRoles::Get().All()) {
    auto decoded = tavrel::DecodeRules("[" + role.json + "]");
    ASSERT_TRUE(decoded.has_value()) << role.slug;
    // Both sides are compared in encoded form, which covers each field the encoder writes without
    // comparing rules member by member.
    EXPECT_EQ(tavrel::EncodeRules(*decoded), tavrel::EncodeRules(role.rules)) << role.slug;
    EXPECT_EQ(decoded->size(), role.rules.size());
  }
}

TEST(BuiltInRolesTest, EachRoleAgainstTheActionsThisServerAsks) {
  // The built-in entries carry no conditions, so these field values don't decide any result; they
  // just make the subjects look realistic.
  SecretSubject secret;
  secret.Environment = "dev";
  secret.SecretPath = "/";
  MemberSubject member;
  IdentitySubject identity;
  identity.IdentityID = "5b2a3e0e-0000-4000-8000-000000000001";
  namespace s = actions::secrets;
  // Each row gives a role's expected answers in the order of the column header. The viewer row
  // starts with false and then has two trues because that role lacks kRead on secrets but holds
  // the describe and value actions.
  const struct {
    std::string_view role;
    bool read, describe, read_value, create, edit, del, assume_member, assume_identity;
  } table[] = {
      // role                      read   desc   value  create edit   delete a.mem  a.id
      {kRoleAdmin, true, true, true, true, true, true, true, true},
      {kRoleMember, true, true, true, true, true, true, false, false},
      {kRoleViewer, false, true, true, false, false, false, false, false},
      {kRoleNoAccess, false, false, false, false, false, false, false, false},
      {kRoleCryptographicOperator, false, false, false, false, false, false, false, false},
  };
  for (const auto& row : table) {
    const tavrel::Ability a = Load(*BuiltInRoles::Get().Find(row.role));
    EXPECT_EQ(tavrel::Can(a, s::kRead, secret), row.read) << row.role;
    EXPECT_EQ(tavrel::Can(a, s::kDescribeSecret, secret), row.describe) << row.role;
    EXPECT_EQ(tavrel::Can(a, s::kReadValue, secret), row.read_value) << row.role;
    EXPECT_EQ(tavrel::Can(a, s::kCreate, secret), row.create) << row.role;
    EXPECT_EQ(tavrel::Can(a, s::kEdit, secret), row.edit) << row.role;
    EXPECT_EQ(tavrel::Can(a, s::kDelete, secret), row.del) << row.role;
    EXPECT_EQ(tavrel::Can(a, actions::member::kAssumePrivileges, member), row.assume_member)
        << row.role;
    EXPECT_EQ(tavrel::Can(a, actions::identity::kAssumePrivileges, identity), row.assume_identity)
        << row.role;
  }
}

TEST(BuiltInRolesTest, ACryptographicOperatorUsesKeysWithoutManagingThem) {
  const tavrel::Ability a = Load(*BuiltInRoles::Get().Find(kRoleCryptographicOperator));
  // CmekSubject can't be passed to Can, so this local subject borrows its type name and the checks
  // go through Allows with the action's text. The empty field value is enough because the role's
  // one rule has no conditions.
  struct Cmek final : tavrel::Subject {
    tavrel::Value GetField(std::string_view) const override { return {}; }
    std::string_view SubjectType() const override { return CmekSubject::kSubjectType; }
  } cmek;
  EXPECT_TRUE(a.Allows(actions::cmek::kEncrypt.Name(), cmek));
  EXPECT_TRUE(a.Allows(actions::cmek::kVerify.Name(), cmek));
  EXPECT_FALSE(a.Allows(actions::cmek::kRead.Name(), cmek));
  EXPECT_FALSE(a.Allows(actions::cmek::kExportPrivateKey.Name(), cmek));
}

}  // namespace
}  // namespace kolvarine::permission::project
