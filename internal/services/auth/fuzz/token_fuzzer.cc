// Fuzz target for the token parsing that runs on what any client sends: the
// "Authorization" header, the token's shape, the three JWT segments with their
// base64url and JSON, the claims of both JWT kinds, and the service-token form.
//
// The first byte picks how the rest is read:
//   even  the whole "Authorization" header, taken as it arrives;
//   odd   a header JSON and a claims JSON (split at the first NUL), signed with
//         the test key, so that the claims decoders are reached as well.
// Every input must end in a value or an error, without a crash, a leak or a hang,
// and nothing may verify under a key other than the one that signed it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/libs/base64/base64.h"
#include "internal/services/auth/claims.h"
#include "internal/services/auth/jwt.h"
#include "internal/services/auth/tokens.h"

namespace {

using namespace kolvarine::auth;
namespace base64 = kolvarine::base64;

constexpr std::string_view kKey = "fuzzing-key-of-a-sensible-length";
constexpr std::string_view kOtherKey = "another-key-of-a-sensible-length";

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// 2024-01-01, a fixed clock.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1704067200));

void Claims(const boost::json::object& payload) {
  auto claims = DecodeClaims(payload);
  if (!claims) return;
  UserJWTClaims user = ToUserClaims(*claims);
  IdentityJWTClaims machine = ToIdentityClaims(*claims);
  (void)machine.HasFullRenewClaims();
  (void)user.TokenVersionID.String();
}

void Token(std::string_view token) {
  const std::string_view kind = ClassifyToken(token);
  if (kind == "service_token") {
    if (auto parts = ParseServiceToken(token)) (void)parts->ID.String();
    return;
  }
  auto verified = VerifyHS256(token, Bytes(kKey), kNow);
  if (verified) {
    if (kind != "jwt") std::abort();  // a verified token has three segments
    Claims(*verified);
  }
  if (VerifyHS256(token, Bytes(kOtherKey), kNow)) std::abort();
}

std::string Segment(std::string_view json) { return base64::EncodeURL(json); }

void Signed(std::string_view header, std::string_view payload) {
  std::string input = Segment(header) + "." + Segment(payload);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &n);
  Token(input + "." + base64::EncodeURL(std::string_view(reinterpret_cast<char*>(mac), n)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  // base64url round trip: what is encoded decodes to itself.
  auto back = base64::DecodeURL(base64::EncodeURL(rest));
  if (!back || *back != rest) std::abort();
  if (data[0] % 2 == 0) {
    const std::string_view token = BearerToken(rest);
    if (!token.empty()) Token(token);
    return 0;
  }
  const size_t nul = rest.find('\0');
  if (nul == std::string_view::npos) {
    Signed(R"({"alg":"HS256","typ":"JWT"})", rest);
  } else {
    Signed(rest.substr(0, nul), rest.substr(nul + 1));
  }
  return 0;
}
