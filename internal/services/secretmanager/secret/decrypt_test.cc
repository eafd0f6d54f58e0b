/*
 * Checks field decryption with real cipher pairs: blobs are encrypted on the spot, then read back
 * with the right key, with another key or after being replaced by junk bytes. One test goes
 * through value and comment, the other through the metadata list. Both check the texts and the
 * collected errors together.
 */
#include "internal/services/secretmanager/secret/decrypt.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvarine::secret {
namespace {

const kms::CipherPair kPair = kms::NewCipherPair(cipher::SecretBytes(std::string(32, 'k')));
// A second key gives blobs that are well formed but cannot be opened with kPair, a different
// failure from junk bytes.
const kms::CipherPair kOtherPair = kms::NewCipherPair(cipher::SecretBytes(std::string(32, 'o')));

// Encrypts with kPair unless told otherwise, so a case names a pair only when it wants the wrong
// one.
pg::Bytes Blob(std::string_view text, const kms::CipherPair& pair = kPair) {
  auto blob = pair.Encrypt({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  EXPECT_TRUE(blob.has_value());
  return *blob;
}

TEST(DecryptSecretFieldsTest, ValueAndComment) {
  struct Case {
    std::string name;
    std::optional<pg::Bytes> value;
    std::optional<pg::Bytes> comment;
    bool hide;
    std::string raw, shown, want_comment;
    bool value_err, comment_err;
  };
  // Absent, empty and encrypted-empty blobs all give the empty text without an error, though only
  // the last one is really decrypted. The case with another key is also hidden: the marker is
  // shown, yet the error must still be set. Each corrupt case leaves the other field intact.
  const Case cases[] = {
      {"both decrypt", Blob("s3cret"), Blob("note"), false, "s3cret", "s3cret", "note", false,
       false},
      {"hidden shows the marker", Blob("s3cret"), std::nullopt, true, "s3cret",
       "<hidden-by-kolvarine>", "", false, false},
      {"absent is empty", std::nullopt, std::nullopt, false, "", "", "", false, false},
      {"empty is empty", pg::Bytes{}, pg::Bytes{}, false, "", "", "", false, false},
      {"an empty text decrypts to empty", Blob(""), Blob(""), false, "", "", "", false, false},
      {"a corrupt value", pg::Bytes{1, 2, 3, 'v', '0', '1'}, Blob("note"), false, "", "", "note",
       true, false},
      {"another key's value", Blob("s3cret", kOtherPair), std::nullopt, true, "",
       "<hidden-by-kolvarine>", "", true, false},
      {"a corrupt comment", Blob("s3cret"), pg::Bytes(40, 0), false, "s3cret", "s3cret", "", false,
       true},
  };
  for (const Case& c : cases) {
    Secret s;
    s.EncryptedValue = c.value;
    s.EncryptedComment = c.comment;
    DecryptedFields got = DecryptSecretFields(s, kPair, c.hide);
    EXPECT_EQ(got.RawValue, c.raw) << c.name;
    EXPECT_EQ(got.Value, c.shown) << c.name;
    EXPECT_EQ(got.Comment, c.want_comment) << c.name;
    EXPECT_EQ(got.Errors.ValueErr.has_value(), c.value_err) << c.name;
    EXPECT_EQ(got.Errors.CommentErr.has_value(), c.comment_err) << c.name;
    EXPECT_FALSE(got.Errors.MetadataErr.has_value()) << c.name;
    EXPECT_EQ(got.Errors.HasErrors(), c.value_err || c.comment_err) << c.name;
  }
  EXPECT_EQ(kHiddenSecretValue.size(), 21u);
}

TEST(DecryptSecretFieldsTest, MetadataKeepsOrderAndTheFirstFailure) {
  Secret s;
  // The entries are, in order, stored plain, encrypted, corrupt with a plain value to fall back
  // on, and encrypted with the wrong key.
  s.SecretMetadata = {
      {uuid::UUID(), "owner", "platform", {}},
      {uuid::UUID(), "pager", "", Blob("pager-token")},
      {uuid::UUID(), "broken", "plain-kept", pg::Bytes(30, 1)},
      {uuid::UUID(), "broken-too", "", Blob("x", kOtherPair)},
  };
  DecryptedFields got = DecryptSecretFields(s, kPair, false);
  ASSERT_EQ(got.Metadata.size(), 4u);
  EXPECT_EQ(got.Metadata[0].Key, "owner");
  EXPECT_EQ(got.Metadata[0].Value, "platform");
  EXPECT_FALSE(got.Metadata[0].IsEncrypted);
  EXPECT_EQ(got.Metadata[1].Value, "pager-token");
  EXPECT_TRUE(got.Metadata[1].IsEncrypted);
  // The plain value survives the failed decryption, and the entry still counts as encrypted.
  EXPECT_EQ(got.Metadata[2].Value, "plain-kept");
  EXPECT_TRUE(got.Metadata[2].IsEncrypted);
  EXPECT_EQ(got.Metadata[3].Value, "");
  ASSERT_TRUE(got.Errors.MetadataErr.has_value());
  EXPECT_TRUE(got.Errors.HasErrors());
  // The first failure is the one kept: the short blob, not the other key's.
  auto short_blob = kPair.Decrypt(pg::Bytes(30, 1));
  ASSERT_FALSE(short_blob.has_value());
  // The two broken entries fail for different reasons, so comparing the text shows which of them
  // was kept.
  EXPECT_EQ(got.Errors.MetadataErr->Text(), short_blob.error().Text());
}

}  // namespace
}  // namespace kolvarine::secret
