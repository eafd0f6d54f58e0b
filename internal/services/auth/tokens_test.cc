/*
 * Runs the three token functions over tables of ordinary and borderline inputs, printing the input
 * when a case fails.
 */
#include "internal/services/auth/tokens.h"

#include <gtest/gtest.h>

namespace kolvarine::auth {
namespace {

// A tab does not end the scheme word, so "Bearer\tabc" yields nothing, and a leading blank makes
// that word empty. Blanks inside the token stay.
TEST(TokensTest, BearerToken) {
  struct Case {
    const char* header;
    const char* token;
  } cases[] = {
      {"Bearer abc", "abc"}, {"bearer   abc \t", "abc"},
      {"BEARER a b", "a b"}, {"Bearer", ""},
      {"Bearer ", ""},       {"Bearer    ", ""},
      {"Basic abc", ""},     {"Bearer\tabc", ""},
      {" Bearer abc", ""},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BearerToken(c.header), c.token) << c.header;
}

// Empty pieces count, so ".." is a "jwt". The "st." prefix is tested before the pieces are
// counted, so further dots do not matter.
TEST(TokensTest, ClassifyToken) {
  struct Case {
    const char* token;
    const char* kind;
  } cases[] = {
      {"a.b.c", "jwt"},
      {"..", "jwt"},
      {"a.b", ""},
      {"a.b.c.d", ""},
      {"st.", "service_token"},
      {"st.x", "service_token"},
      {"st.a.b.c.d.e", "service_token"},
      {"st", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyToken(c.token), c.kind) << c.token;
}

TEST(TokensTest, ServiceTokenParts) {
  const std::string id = "0b5c6f2e-2c1e-4e8a-9d55-3b2c7a1e9f00";
  // The parts point into the token, which must outlive them.
  const std::string token = "st." + id + ".secret.ignored.too";
  auto parts = ParseServiceToken(token);
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->ID.String(), id);
  EXPECT_EQ(parts->Secret, "secret");
  // The final dot opens a third, empty piece, which is enough to parse.
  const std::string empty_secret = "st." + id + ".";
  EXPECT_EQ(ParseServiceToken(empty_secret)->Secret, "");

  for (std::string bad :
       std::vector<std::string>{"st." + id, "xt." + id + ".s", "st.not-a-uuid.s", "st..s", "st"}) {
    EXPECT_FALSE(ParseServiceToken(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kolvarine::auth
