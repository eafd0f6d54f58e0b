/*
 * Runs ParseSeedFile on inline JSON documents, with no database or key service. One test reads a
 * full document back field by field, and the other feeds it broken documents and checks the start
 * of each error. The bad values in several of those are the word "hunter2", which must not turn up
 * in the error text.
 */
#include <gtest/gtest.h>

#include "cmd/kolvarine-seed/seed.h"

namespace kolvarine::seed {
namespace {

// The first secret gives only environment, key and value, to show the defaults; the second sets
// every field, with a tag in each of its two forms.
TEST(ParseSeedFileTest, ReadsEveryField) {
  auto file = ParseSeedFile(R"({"projectId": "p", "secrets": [
      {"environment": "dev", "key": "A", "value": "v"},
      {"environment": "prod", "path": "/app", "key": "B", "value": "w", "comment": "c",
       "type": "personal", "userId": "b0000000-0000-4000-8000-000000000001",
       "skipMultilineEncoding": true, "tags": ["x", {"slug": "y", "color": "#fff"}],
       "metadata": [{"key": "k", "value": "m"}, {"key": "s", "value": "t", "encrypted": true}]}]})");
  // Stops the test here on a failure, since the lines below dereference the result.
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  EXPECT_EQ(file->ProjectID, "p");
  ASSERT_EQ(file->Secrets.size(), 2u);
  const SecretSpec& a = file->Secrets[0];
  EXPECT_EQ(a.Path, "/");
  EXPECT_EQ(a.Type, "shared");
  EXPECT_FALSE(a.UserID.has_value());
  EXPECT_FALSE(a.Comment.has_value());
  // Unset is not the same as false: the optional keeps "not given" apart from a given false.
  EXPECT_FALSE(a.SkipMultilineEncoding.has_value());
  const SecretSpec& b = file->Secrets[1];
  EXPECT_EQ(b.Environment, "prod");
  EXPECT_EQ(b.Path, "/app");
  EXPECT_EQ(b.Value, "w");
  EXPECT_EQ(b.Comment, "c");
  EXPECT_EQ(b.UserID->String(), "b0000000-0000-4000-8000-000000000001");
  EXPECT_EQ(b.SkipMultilineEncoding, true);
  ASSERT_EQ(b.Tags.size(), 2u);
  EXPECT_EQ(b.Tags[0].Slug, "x");
  EXPECT_FALSE(b.Tags[0].Color.has_value());
  EXPECT_EQ(b.Tags[1].Color, "#fff");
  ASSERT_EQ(b.Metadata.size(), 2u);
  // The first entry has no "encrypted" field, which counts as false.
  EXPECT_FALSE(b.Metadata[0].Encrypted);
  EXPECT_TRUE(b.Metadata[1].Encrypted);
  EXPECT_EQ(b.Metadata[1].Value, "t");
}

// Each case pairs a document with the beginning of its error, including the path to the entry at
// fault, such as "secrets[0].tags[0]".
TEST(ParseSeedFileTest, NamesTheBadEntryWithoutItsValue) {
  const std::pair<std::string, std::string> cases[] = {
      {"[1", "not a JSON document: "},
      {"[]", "document: must be an object"},
      {R"({"secrets": []})", "document.projectId: is required"},
      {R"({"projectId": "p", "secret": []})", "document: unknown field \"secret\""},
      {R"({"projectId": "p", "secrets": {}})", "document.secrets: must be an array"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "value": "hunter2"}]})",
       "secrets[0].key: is required"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K", "value": 7}]})",
       "secrets[0].value: must be a string"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K", "type": "team"}]})",
       "secrets[0].type: must be \"shared\" or \"personal\""},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K", "type": "personal"}]})",
       "secrets[0].userId: a personal secret has an owner, a shared one none"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K",
           "userId": "b0000000-0000-4000-8000-000000000001"}]})",
       "secrets[0].userId: a personal secret has an owner, a shared one none"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K", "type": "personal",
           "userId": "hunter2"}]})",
       "secrets[0].userId: must be a UUID"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K", "tags": [""]}]})",
       "secrets[0].tags[0]: a tag needs a slug"},
      {R"({"projectId": "p", "secrets": [{"environment": "dev", "key": "K",
           "metadata": [{"key": "k", "value": "hunter2", "encrypt": true}]}]})",
       "secrets[0].metadata[0]: unknown field \"encrypt\""},
  };
  for (const auto& [doc, want] : cases) {
    auto file = ParseSeedFile(doc);
    ASSERT_FALSE(file.has_value()) << doc;
    // rfind with position 0 can match only at the start, so this is a prefix test. The JSON syntax
    // case needs it, as the parser's own wording follows the prefix.
    EXPECT_EQ(file.error().Text().rfind(want, 0), 0u) << file.error().Text();
    EXPECT_EQ(file.error().Text().find("hunter2"), std::string::npos) << file.error().Text();
  }
}

}  // namespace
}  // namespace kolvarine::seed
