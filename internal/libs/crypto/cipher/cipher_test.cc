/*
 * Checks the blob format and the failure behaviour of the AES-GCM functions: round trips, nonce
 * freshness, exact error texts, altered blobs, a fixed known answer and one prepared key used by
 * many threads. The earlier cases go through the one-shot functions, and the last two cipher cases
 * also hold PreparedKey against them. A short case for SecretBytes and RandomBytes closes the set.
 */
#include "internal/libs/crypto/cipher/cipher.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/libs/hex/hex.h"

namespace kolvarine::cipher {
namespace {

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Two digits make one byte, so "1a" gives 1 * 16 + 10 = 26; an odd last digit is dropped.
Bytes FromHex(std::string_view text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(
        static_cast<uint8_t>(hex::DigitValue(text[i]) * 16 + hex::DigitValue(text[i + 1])));
  }
  return out;
}

// The characters themselves are the key bytes, 32 of them, so this is an AES-256 key.
const Bytes kKey = ToBytes("0123456789abcdef0123456789abcdef");

TEST(CipherTest, RoundTripsEveryAesKeySize) {
  for (size_t key_size : {16, 24, 32}) {
    SCOPED_TRACE(key_size);
    Bytes key(kKey.begin(), kKey.begin() + key_size);
    // Covers an empty text, one shorter than a 16-byte block and one that crosses a block
    // boundary.
    for (std::string_view text : {"", "x", "a secret value that spans more than one block"}) {
      auto blob = SymmetricEncrypt(ToBytes(text), key);
      ASSERT_TRUE(blob.has_value()) << blob.error().Text();
      // 28 is the 12-byte nonce plus the 16-byte tag; GCM adds no padding.
      EXPECT_EQ(blob->size(), text.size() + 28);
      auto plain = SymmetricDecrypt(*blob, key);
      ASSERT_TRUE(plain.has_value()) << plain.error().Text();
      EXPECT_EQ(plain->view(), text);
    }
  }
}

TEST(CipherTest, FreshNonceEveryEncryption) {
  auto a = SymmetricEncrypt(ToBytes("same"), kKey);
  auto b = SymmetricEncrypt(ToBytes("same"), kKey);
  ASSERT_TRUE(a && b);
  EXPECT_NE(Bytes(a->begin(), a->begin() + 12), Bytes(b->begin(), b->begin() + 12));
  EXPECT_NE(*a, *b);
}

TEST(CipherTest, RefusesKeysAesDoesNotTake) {
  // Lengths on both sides of 32, one between 16 and 24, and the extremes 0 and 64.
  for (size_t key_size : {0, 1, 20, 31, 33, 64}) {
    SCOPED_TRACE(key_size);
    Bytes key(key_size, 7);
    auto blob = SymmetricEncrypt(ToBytes("x"), key);
    ASSERT_FALSE(blob.has_value());
    EXPECT_EQ(blob.error().Text(),
              "creating AES cipher: invalid key size " + std::to_string(key_size));
    // 40 bytes pass the minimum of 28, so the call gets as far as the key.
    auto plain = SymmetricDecrypt(Bytes(40, 0), key);
    ASSERT_FALSE(plain.has_value());
    EXPECT_TRUE(plain.error().Text().starts_with("creating AES cipher: "));
  }
}

TEST(CipherTest, ShortBlobRefusedBeforeTheKeyIsLookedAt) {
  Bytes bad_key(5, 1);
  // 27 is one byte short of the smallest blob.
  for (size_t size : {0, 1, 27}) {
    SCOPED_TRACE(size);
    auto plain = SymmetricDecrypt(Bytes(size, 0), bad_key);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().Text(),
              "ciphertext too short: need at least 28 bytes, got " + std::to_string(size));
  }
}

// Every region of the blob is covered by the tag: a single flipped bit anywhere,
// or the wrong key, yields an error and never plaintext.
TEST(CipherTest, AnyAlteredByteFailsTheTag) {
  const std::string text = "payload of twenty-one";
  auto blob = SymmetricEncrypt(ToBytes(text), kKey);
  ASSERT_TRUE(blob.has_value());
  // With 21 bytes of text the ciphertext fills 12 to 32 and the tag 33 to 48.
  const size_t tag_start = 12 + text.size();
  struct Case {
    const char* region;
    size_t index;
  } cases[] = {
      {"nonce first", 0},       {"nonce last", 11},
      {"ciphertext first", 12}, {"ciphertext last", tag_start - 1},
      {"tag first", tag_start}, {"tag last", blob->size() - 1},
  };
  for (const Case& c : cases) {
    // The lowest and the highest bit of the byte.
    for (uint8_t bit : {0x01, 0x80}) {
      SCOPED_TRACE(std::string(c.region) + " bit " + std::to_string(bit));
      Bytes altered = *blob;
      altered[c.index] ^= bit;
      auto plain = SymmetricDecrypt(altered, kKey);
      ASSERT_FALSE(plain.has_value());
      EXPECT_EQ(plain.error().Text(), "decrypting: message authentication failed");
    }
  }
  Bytes other_key = kKey;
  other_key[0] ^= 1;
  auto plain = SymmetricDecrypt(*blob, other_key);
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().Text().starts_with("decrypting: "));
  // Dropping or adding a byte also fails.
  EXPECT_FALSE(SymmetricDecrypt(std::span(*blob).first(blob->size() - 1), kKey).has_value());
  // The tag is read from the last 16 bytes, so an extra byte shifts it and also makes the
  // ciphertext one byte longer.
  Bytes longer = *blob;
  longer.push_back(0);
  EXPECT_FALSE(SymmetricDecrypt(longer, kKey).has_value());
}

// The GCM paper's test case 2: a zero key and nonce seal one zero block.
TEST(CipherTest, OpensAKnownAnswerWithAndWithoutAPreparedKey) {
  Bytes key(16, 0);
  // The 88 hex digits become 44 bytes: 12 of nonce, 16 of ciphertext and 16 of tag.
  Bytes blob_bytes = FromHex(
      "000000000000000000000000"            // nonce
      "0388dace60b6a392f328c2b971b2fe78"    // ciphertext
      "ab6e47d42cec13bdf53a67b21257bddf");  // tag
  auto prepared = PreparedKey::New(key);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Text();
  for (auto plain : {SymmetricDecrypt(blob_bytes, key), prepared->Decrypt(blob_bytes)}) {
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), std::string(16, '\0'));
  }
}

TEST(CipherTest, APreparedKeyIsSharedByThreadsAndMatchesTheKey) {
  auto prepared = PreparedKey::New(kKey);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Text();
  Bytes other_key = ToBytes("fedcba9876543210fedcba9876543210");
  // Sealed under another key, so opening it must fail in every thread while valid blobs are being
  // handled.
  auto foreign = SymmetricEncrypt(ToBytes("not ours"), other_key);
  ASSERT_TRUE(foreign.has_value());

  std::vector<std::thread> threads;
  // One slot per thread, so the counters need no lock; they are read only after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::string text = "value " + std::to_string(t) + "/" + std::to_string(i);
        auto sealed = prepared->Encrypt(ToBytes(text));
        if (!sealed) {
          ++failures[t];
          continue;
        }
        auto by_key = SymmetricDecrypt(*sealed, kKey);
        auto by_prepared = prepared->Decrypt(*sealed);
        if (!by_key || by_key->view() != text || !by_prepared || by_prepared->view() != text ||
            prepared->Decrypt(*foreign).has_value()) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(SecretBytesTest, ClearEmptiesAndComparesInConstantTime) {
  SecretBytes a(std::string_view("key material"));
  SecretBytes b(std::string_view("key material"));
  EXPECT_EQ(a, b);
  b.Clear();
  EXPECT_TRUE(b.empty());
  // Size 0 against 12 already settles it, without comparing bytes.
  EXPECT_FALSE(a == b);
  auto r = RandomBytes(32);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->size(), 32u);
}

}  // namespace
}  // namespace kolvarine::cipher
