#include "internal/services/auth/apiauth/secret_cache.h"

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

}  // namespace
}  // namespace kolvarine::apiauth
