/*
 * Checks how policy subjects answer for their fields: GetField reaches a value by its name as
 * text, and a name the subject does not have yields null rather than an error. The tests fill a
 * subject's members and read them back under lower camel case names. JSON rules spell the same
 * names and subject types, so a change to one of these strings would part the rules from the
 * subjects.
 */
#include "internal/services/permission/project/subjects.h"

#include <gtest/gtest.h>

namespace kolvarine::permission::project {
namespace {

using tavrel::Value;

TEST(SubjectsTest, SecretFieldsByTheirExactNames) {
  SecretSubject s;
  s.Environment = "dev";
  s.SecretPath = "/app";
  s.SecretName = "DB_URL";
  s.SecretTags = {"a", "b"};
  EXPECT_EQ(s.SubjectType(), "secrets");
  EXPECT_EQ(s.GetField("environment").string_value(), "dev");
  EXPECT_EQ(s.GetField("secretPath").string_value(), "/app");
  EXPECT_EQ(s.GetField("secretName").string_value(), "DB_URL");
  EXPECT_TRUE(s.GetField("secretTags").DeepEquals(Value::StringList({"a", "b"})));
  EXPECT_TRUE(s.GetField("SecretName").is_null());  // names are case-sensitive
  EXPECT_TRUE(s.GetField("name").is_null());
}

TEST(SubjectsTest, NoTagsIsAnEmptyTextListNeverNull) {
  const Value tags = SecretSubject().GetField("secretTags");
  // The empty value keeps its list type, so a condition on secretTags meets a list without items.
  EXPECT_TRUE(tags.Is(tavrel::types::kStringList));
  EXPECT_TRUE(tags.list().empty());
}

TEST(SubjectsTest, MemberAndIdentityFields) {
  MemberSubject m;
  m.UserEmail = "a@example.com";
  m.AssignableRole = "viewer";
  EXPECT_EQ(m.SubjectType(), "member");
  EXPECT_EQ(m.GetField("userEmail").string_value(), "a@example.com");
  EXPECT_EQ(m.GetField("assignableRole").string_value(), "viewer");
  // A field of the other subject kind is null here too.
  EXPECT_TRUE(m.GetField("identityId").is_null());

  IdentitySubject i;
  i.IdentityID = "5b2a3e0e-0000-4000-8000-000000000001";
  i.AssignableAction = "read";
  EXPECT_EQ(i.SubjectType(), "identity");
  EXPECT_EQ(i.GetField("identityId").string_value(), i.IdentityID);
  EXPECT_EQ(i.GetField("assignableAction").string_value(), "read");
  EXPECT_TRUE(i.GetField("userEmail").is_null());
}

}  // namespace
}  // namespace kolvarine::permission::project
