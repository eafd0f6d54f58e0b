/*
 * Checks HmacSHA256 against known digests, then calls one keyed object from eight threads at once.
 * Digests are compared as hex text, which keeps a mismatch readable.
 */
#include "internal/services/auth/hmac.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "internal/libs/hex/hex.h"

namespace kolvarine::auth {
namespace {

std::string Hex(const HmacSHA256::Digest& d) {
  return hex::Encode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// The span borrows the characters, so the text has to outlive it.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 4231 test case 2, and the empty key.
TEST(HmacSHA256Test, KnownAnswers) {
  const HmacSHA256 jefe(Bytes("Jefe"));
  EXPECT_EQ(Hex(jefe.Sum("what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_FALSE(jefe.empty_key());
  const HmacSHA256 none(Bytes(""));
  EXPECT_TRUE(none.empty_key());
  EXPECT_EQ(Hex(none.Sum("")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// One prepared key serves many threads at once, each getting its own answer.
TEST(HmacSHA256Test, ThreadsShareOneKey) {
  const HmacSHA256 key(Bytes("Jefe"));
  const std::string want = Hex(key.Sum("what do ya want for nothing?"));
  std::vector<std::thread> threads;
  // One slot per thread, so the counts need no lock.
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is copied because the loop goes on changing it; the rest is captured by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        if (Hex(key.Sum("what do ya want for nothing?")) != want) ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace kolvarine::auth
