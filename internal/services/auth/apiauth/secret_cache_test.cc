#include "internal/services/auth/apiauth/secret_cache.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/services/auth/bcrypt.h"

namespace kolvarine::apiauth {
namespace {

TEST(VerifiedSecretsTest, RemembersMatchesOnlyAndKeepsItsBound) {
  auto a = auth::BcryptHash("alpha", 4);
  auto b = auth::BcryptHash("beta", 4);
  ASSERT_TRUE(a && b);
  VerifiedSecrets cache(1);
  EXPECT_FALSE(cache.Matches(*a, "wrong"));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_TRUE(cache.Matches(*a, "alpha"));
  EXPECT_TRUE(cache.Matches(*a, "alpha"));
  EXPECT_EQ(cache.size(), 1u);
  // A remembered secret does not match another hash.
  EXPECT_FALSE(cache.Matches(*b, "alpha"));
  EXPECT_TRUE(cache.Matches(*b, "beta"));
  EXPECT_EQ(cache.size(), 1u);  // the oldest went
  EXPECT_TRUE(cache.Matches(*a, "alpha"));
}

TEST(VerifiedSecretsTest, RequestsOfOneSecretShareItsComparison) {
  std::atomic<int> calls = 0;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  VerifiedSecrets cache(16, [&](std::string_view, std::string_view secret) {
    ++calls;
    released.wait();
    return secret == "right";
  });
  auto ask = [&] {
    return std::async(std::launch::async, [&] { return cache.Matches("h", "right"); });
  };
  std::vector<std::future<bool>> answers;
  answers.push_back(ask());
  while (calls == 0) std::this_thread::yield();
  // These find the first comparison under way and wait for it, or, arriving
  // later, its remembered match: either way bcrypt runs once.
  for (int i = 0; i < 7; ++i) answers.push_back(ask());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  release.set_value();
  for (auto& a : answers) EXPECT_TRUE(a.get());
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(cache.Matches("h", "wrong"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace kolvarine::apiauth
