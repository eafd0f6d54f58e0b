#include "internal/services/auth/bcrypt.h"

#include <gtest/gtest.h>

namespace kolvarine::auth {
namespace {

TEST(BcryptTest, MatchesOnlyTheSecretOfTheHash) {
  auto hash = BcryptHash("s3cret", 4);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->rfind("$2b$04$", 0), 0u) << *hash;
  EXPECT_TRUE(BcryptMatches(*hash, "s3cret"));
  EXPECT_FALSE(BcryptMatches(*hash, "s3cret!"));
  EXPECT_FALSE(BcryptMatches(*hash, ""));
  EXPECT_FALSE(BcryptMatches(*hash, std::string("s3cret\0", 7)));
  // The same hash written with the older prefixes names the same algorithm.
  for (const char* prefix : {"$2a$", "$2y$"}) {
    EXPECT_TRUE(BcryptMatches(prefix + hash->substr(4), "s3cret")) << prefix;
  }
}

TEST(BcryptTest, OtherHashKindsMatchNothing) {
  // A SHA-512 crypt hash of "s3cret" is a valid libcrypt hash, but not bcrypt.
  const std::string sha512 =
      "$6$salt$Nb1tJ3lTT7GbH6o7j3dX0qg3qTrjQ0jUb3ZWdHdiUoBqv6Hb3qfuV7."
      "KXz4UfiGWRpdGhGOIaUU0XnlHNsQ2x0";
  for (const std::string& hash : {sha512, std::string("s3cret"), std::string(""),
                                  std::string("$2b$04$short"), std::string(400, '$')}) {
    EXPECT_FALSE(BcryptMatches(hash, "s3cret")) << hash;
  }
}

TEST(BcryptTest, OnlyTheFirst72BytesCount) {
  const std::string base(72, 'x');
  auto hash = BcryptHash(base, 4);
  ASSERT_TRUE(hash.has_value());
  EXPECT_TRUE(BcryptMatches(*hash, base + "ignored"));
  EXPECT_TRUE(BcryptMatches(*hash, base + std::string(1000, 'y')));
}

}  // namespace
}  // namespace kolvarine::auth
