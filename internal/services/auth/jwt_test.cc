/*
 * Checks which tokens SignHS256, VerifyHS256 and NumericDate accept, refuse and return. The tests
 * pass the current time in through At, so no result depends on the wall clock. Tokens come from
 * three places: a fixed published text, SignHS256 itself, and Forge, which takes the header and
 * payload as raw JSON together with a digest and so can build the broken ones. Refusals are mostly
 * compared by their full error text, which shows which check stopped the token.
 */
#include "internal/services/auth/jwt.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/libs/base64/base64.h"
#include "internal/services/auth/authtest/authtest.h"

namespace kolvarine::auth {
namespace {

using authtest::Forge;

// Borrows the characters without copying them, so the text behind `s` must outlive the span.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Milliseconds let a test stand just short of a boundary: At(999, 999) is one millisecond before
// second 1000.
Clock::time_point At(int64_t seconds, int64_t millis = 0) {
  return Clock::time_point(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

// Doubles as the text searched for in error messages below, to show that the key does not leak
// into them.
constexpr std::string_view kKey = "a-long-enough-test-secret-of-32b";

TEST(JWTTest, VerifiesThePublishedExample) {
  // RFC 7515, appendix A.1: the key is given in base64url.
  auto key = base64::DecodeURL(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  ASSERT_TRUE(key.has_value());
  const std::string token =
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0cnVl"
      "fQ."
      "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
  // The last instant that passes: "exp" is 1300819380, and 1300819379.999 still lies before it.
  auto claims = VerifyHS256(token, Bytes(*key), At(1300819379, 999));
  ASSERT_TRUE(claims.has_value()) << claims.error().Text();
  EXPECT_EQ(claims->at("iss").as_string(), "joe");
  // At the expiry second itself the token is expired: no leeway.
  auto late = VerifyHS256(token, Bytes(*key), At(1300819380));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "token has invalid claims: token is expired");
}

TEST(JWTTest, SignedTokensVerifyAndKeepTheirClaims) {
  // The fraction in "nbf" is deliberate. It is cut to 1000 for the time check, so the token is
  // already valid at second 1000, where a comparison with 1000.9 would refuse it.
  boost::json::object claims{{"sub", "u-1"}, {"exp", 2000}, {"nbf", 1000.9}};
  std::string token = SignHS256(claims, Bytes(kKey));
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(token.rfind("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.", 0), 0u);
  auto got = VerifyHS256(token, Bytes(kKey), At(1000));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The claims come back as they were signed, with 1000.9 intact: cutting affects the time check,
  // not the result.
  EXPECT_EQ(*got, claims);

  auto early = VerifyHS256(token, Bytes(kKey), At(999, 999));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Text(), "token has invalid claims: token is not valid yet");
  // Without "exp" a token does not expire.
  EXPECT_TRUE(
      VerifyHS256(SignHS256({{"sub", "x"}}, Bytes(kKey)), Bytes(kKey), At(int64_t{1} << 33)));
}

TEST(JWTTest, RefusesWhatIsNotAnHS256TokenUnderTheKey) {
  const std::string claims = R"({"sub":"u-1"})";
  const std::string good = Forge(R"({"alg":"HS256"})", claims, kKey, EVP_sha256());
  std::string tampered = good;
  // Changes the last character but one. The 32 signature bytes take 43 characters, and the last of
  // these carries four signature bits and two unused ones, so a change there might not alter the
  // signature itself. The choice between 'A' and 'B' guarantees a different character.
  tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    std::string token;
    std::string error;
  } cases[] = {
      {"none", Forge(R"({"alg":"none"})", claims, kKey, nullptr),
       "unexpected signing method: none"},
      {"HS384 with the right key", Forge(R"({"alg":"HS384"})", claims, kKey, EVP_sha384()),
       "unexpected signing method: HS384"},
      {"alg in other letter case", Forge(R"({"alg":"hs256"})", claims, kKey, EVP_sha256()),
       "unexpected signing method: hs256"},
      {"no alg", Forge(R"({"typ":"JWT"})", claims, kKey, EVP_sha256()),
       "unexpected signing method: <nil>"},
      {"numeric alg", Forge(R"({"alg":256})", claims, kKey, EVP_sha256()),
       "unexpected signing method: 256"},
      {"other key", Forge(R"({"alg":"HS256"})", claims, "another-key", EVP_sha256()),
       "token signature is invalid: signature is invalid"},
      {"tampered signature", tampered, "token signature is invalid: signature is invalid"},
      {"two segments", good.substr(0, good.rfind('.')),
       "token is malformed: token contains an invalid number of segments"},
      {"four segments", good + ".x",
       "token is malformed: token contains an invalid number of segments"},
      {"padded header", "eyJhbGciOiJIUzI1NiJ9=" + good.substr(good.find('.')),
       "token is malformed: could not base64 decode header"},
      {"header not an object", Forge("[1]", claims, kKey, EVP_sha256()),
       "token is malformed: could not JSON decode header"},
      {"claims not an object", Forge(R"({"alg":"HS256"})", "\"x\"", kKey, EVP_sha256()),
       "token is malformed: could not JSON decode claim"},
      {"exp a text", Forge(R"({"alg":"HS256"})", R"({"exp":"2000"})", kKey, EVP_sha256()),
       "token is malformed: claim \"exp\" is not a number"},
      {"iat a text", Forge(R"({"alg":"HS256"})", R"({"iat":"1"})", kKey, EVP_sha256()),
       "token is malformed: claim \"iat\" is not a number"},
  };
  for (const auto& c : cases) {
    auto got = VerifyHS256(c.token, Bytes(kKey), At(1000));
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error().Text(), c.error) << c.what;
    EXPECT_EQ(got.error().Text().find(kKey), std::string::npos) << c.what;
  }
  // A token that is well formed and signed under kKey must still fail when the key given is empty;
  // just the failure is checked, not its text.
  EXPECT_FALSE(VerifyHS256(good, {}, At(1000)).has_value());
}

TEST(JWTTest, NumericDatesCutFractionsAndBoundHugeValues) {
  auto claims = boost::json::parse(R"({"a":12.9,"b":1e300,"c":-5,"d":null})").as_object();
  EXPECT_EQ(*NumericDate(claims, "a"), std::optional<int64_t>(12));
  // 1e300 does not fit an int64_t. The result must stay a large positive number, since a wrapped
  // negative one would put a far-off date in the past. The first star opens the Result, the second
  // the optional.
  EXPECT_GT(**NumericDate(claims, "b"), int64_t{1} << 60);
  EXPECT_EQ(*NumericDate(claims, "c"), std::optional<int64_t>(-5));
  EXPECT_EQ(*NumericDate(claims, "d"), std::nullopt);
  EXPECT_EQ(*NumericDate(claims, "missing"), std::nullopt);
}

}  // namespace
}  // namespace kolvarine::auth
