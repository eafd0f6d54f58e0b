/*
 * Checks the blob layout, the round trip and the exact error text for damaged or short blobs, then
 * that a CipherPair reads and writes the same format. One fixed key serves all the tests, so blobs
 * can pass freely between the pair and the free functions.
 */
#include "internal/services/kms/versioned_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "internal/services/kms/cipher_pair.h"

namespace kolvarine::kms {
namespace {

using cipher::Bytes;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// The literal has exactly 32 characters, the key length of AES-256.
const Bytes kKey = ToBytes("an-aes-256-key-of-thirty-two-by!");

TEST(VersionedBlobTest, AppendsSuffixAndRoundTrips) {
  // The third text holds a zero byte, so its length 3 is given; without it the view would stop at
  // the zero and be empty.
  for (std::string_view text :
       {std::string_view(""), std::string_view("value"), std::string_view("\0\x01\xff", 3)}) {
    auto blob = encryptWithVersion(ToBytes(text), kKey);
    ASSERT_TRUE(blob.has_value()) << blob.error().Text();
    // 31 is 12 bytes of nonce, 16 of tag and 3 of suffix, so "value" gives a blob of 36 bytes.
    EXPECT_EQ(blob->size(), text.size() + 31);
    EXPECT_EQ(std::string(blob->end() - 3, blob->end()), "v01");
    auto plain = decryptWithVersion(*blob, kKey);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), text);
  }
}

// Blob cases: each altered or truncated form and what decryption says about it.
TEST(VersionedBlobTest, BlobCases) {
  auto good = encryptWithVersion(ToBytes("secret"), kKey);
  ASSERT_TRUE(good.has_value());
  // With n = 37 the nonce is at 0 to 11, the ciphertext at 12 to 17, the tag at 18 to 33 and the
  // suffix at 34 to 36. The indices in the cases pick bytes by this layout.
  const size_t n = good->size();  // 6 + 31
  // Changes a fresh copy, so that no case sees the damage done by another.
  auto with = [&](auto change) {
    Bytes b = *good;
    change(b);
    return b;
  };
  // Three bytes are cut whatever they hold. A blob without a suffix therefore loses the last three
  // of its tag and fails authentication, while 30 bytes leave 27, one short of the cipher's
  // minimum.
  struct Case {
    std::string name;
    Bytes blob;
    std::string want_error;  // empty: decrypts to "secret"
  } cases[] = {
      {"intact", *good, ""},
      {"suffix v02", with([&](Bytes& b) { b[n - 1] = '2'; }), ""},
      {"suffix garbage", with([&](Bytes& b) {
         b[n - 3] = 0;
         b[n - 2] = 0xff;
         b[n - 1] = 7;
       }),
       ""},
      {"no suffix at all", with([&](Bytes& b) { b.resize(n - 3); }),
       "decrypting: message authentication failed"},
      {"nonce flipped", with([](Bytes& b) { b[0] ^= 1; }),
       "decrypting: message authentication failed"},
      {"ciphertext flipped", with([](Bytes& b) { b[12] ^= 0x40; }),
       "decrypting: message authentication failed"},
      {"tag flipped", with([&](Bytes& b) { b[n - 4] ^= 0x80; }),
       "decrypting: message authentication failed"},
      {"30 bytes", Bytes(30, 0), "ciphertext too short: need at least 28 bytes, got 27"},
      {"3 bytes", ToBytes("v01"), "ciphertext too short: need at least 28 bytes, got 0"},
      {"2 bytes", ToBytes("01"), "KMS: encrypted blob too short"},
      {"empty", Bytes{}, "KMS: encrypted blob too short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = decryptWithVersion(c.blob, kKey);
    if (c.want_error.empty()) {
      ASSERT_TRUE(plain.has_value()) << plain.error().Text();
      EXPECT_EQ(plain->view(), "secret");
    } else {
      ASSERT_FALSE(plain.has_value());
      EXPECT_EQ(plain.error().Text(), c.want_error);
    }
  }
}

TEST(CipherPairTest, BothHalvesShareOneKey) {
  CipherPair pair = NewCipherPair(cipher::SecretBytes(kKey));
  auto blob = pair.Encrypt(ToBytes("db-password"));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(std::string(blob->end() - 3, blob->end()), "v01");
  // The pair reads what the free functions write under the same key, and back.
  auto plain = decryptWithVersion(*blob, kKey);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->view(), "db-password");
  CipherPair copy = pair;
  pair = CipherPair{};  // the copy keeps the key alive
  auto again = copy.Decrypt(*blob);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->view(), "db-password");
}

}  // namespace
}  // namespace kolvarine::kms
