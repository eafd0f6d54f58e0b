/*
 * Signs and verifies HS256 tokens: three base64url segments joined by dots, with the MAC taken
 * over the first two as text. Verification goes from key to segment count, header, signature,
 * claims and dates, and the first failure ends it with its own error text. The overloads taking
 * raw key bytes prepare an HmacSHA256 for that one call and pass it on to the others. No state is
 * kept between calls.
 */
#include "internal/services/auth/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "internal/libs/base64/base64.h"

namespace kolvarine::auth {
namespace {

using Digest = HmacSHA256::Digest;

// The base64url of {"alg":"HS256","typ":"JWT"}.
constexpr std::string_view kHeaderSegment = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

// NumericDate values beyond this many seconds (some 146 billion years) are taken
// as this far: no clock reaches them, and the conversion stays in range.
constexpr double kMaxSeconds = 4.6e18;

errutil::Err Malformed(std::string_view what) {
  return errutil::Errorf("token is malformed: {}", what);
}

// `part` only names the segment in the error text. Valid JSON that is not an object, such as a
// list, gives the same error as broken JSON.
errutil::Result<boost::json::object> DecodeObject(std::string_view segment, std::string_view part) {
  auto bytes = base64::DecodeURL(segment);
  if (!bytes) return errutil::Fail(Malformed(fmt::format("could not base64 decode {}", part)));
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(*bytes, ec);
  if (ec || !value.is_object()) {
    return errutil::Fail(Malformed(fmt::format("could not JSON decode {}", part)));
  }
  return std::move(value.as_object());
}

// The header's "alg" as an error text prints it.
std::string AlgText(const boost::json::object& header) {
  const boost::json::value* alg = header.if_contains("alg");
  if (alg == nullptr || alg->is_null()) return "<nil>";
  if (alg->is_string()) return std::string(alg->as_string());
  return boost::json::serialize(*alg);
}

}  // namespace

std::string SignHS256(const boost::json::object& claims, const HmacSHA256& key) {
  std::string token(kHeaderSegment);
  token += '.';
  token += base64::EncodeURL(boost::json::serialize(claims));
  // The MAC covers header, dot and claims, so it has to be taken before the second dot is
  // appended.
  const Digest digest = key.Sum(token);
  token += '.';
  token += base64::EncodeURL(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return token;
}

// A missing or null claim gives an empty optional, a value that is not a number gives an error,
// and a fraction is cut toward zero: 1700000000.9 becomes 1700000000.
errutil::Result<std::optional<int64_t>> NumericDate(const boost::json::object& claims,
                                                    std::string_view name) {
  const boost::json::value* v = claims.if_contains(name);
  if (v == nullptr || v->is_null()) return std::nullopt;
  double seconds = 0;
  // Returned without passing through double, which holds whole numbers exactly only up to 2^53.
  if (v->is_int64()) return v->as_int64();
  // The parser uses the unsigned kind for numbers above the int64 maximum, such as
  // 9223372036854775808; the clamp below brings that down to kMaxSeconds.
  if (v->is_uint64()) {
    seconds = static_cast<double>(v->as_uint64());
  } else if (v->is_double() && std::isfinite(v->as_double())) {
    seconds = v->as_double();
  } else {
    return errutil::Fail(errutil::Errorf("claim \"{}\" is not a number", name));
  }
  // Converting a double outside the int64 range is undefined behaviour, so the clamp must come
  // before the cast.
  seconds = std::clamp(std::trunc(seconds), -kMaxSeconds, kMaxSeconds);
  return static_cast<int64_t>(seconds);
}

// The key is set up again on each call; a caller with many tokens can prepare one HmacSHA256 and
// use the other overload.
std::string SignHS256(const boost::json::object& claims, std::span<const uint8_t> key) {
  return SignHS256(claims, HmacSHA256(key));
}

errutil::Result<boost::json::object> VerifyHS256(std::string_view token,
                                                 std::span<const uint8_t> key,
                                                 Clock::time_point now) {
  return VerifyHS256(token, HmacSHA256(key), now);
}

errutil::Result<boost::json::object> VerifyHS256(std::string_view token, const HmacSHA256& key,
                                                 Clock::time_point now) {
  // HmacSHA256 itself accepts an empty key, so the refusal has to happen here.
  if (key.empty_key()) return errutil::Fail(errutil::Err("key is invalid"));
  const size_t first = token.find('.');
  // With no first dot, npos is passed on, because npos + 1 would wrap to 0 and restart the search.
  const size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return errutil::Fail(Malformed("token contains an invalid number of segments"));
  }
  // For "aa.bb.cc" the dots are at 2 and 5, so this is "aa.bb", the claims segment is "bb" and the
  // signature "cc".
  const std::string_view signing_input = token.substr(0, second);

  auto header = DecodeObject(token.substr(0, first), "header");
  if (!header) return errutil::Fail(header.error());
  const boost::json::value* alg = header->if_contains("alg");
  // The match is exact and case-sensitive, so "none" and "hs256" both end here, before any MAC is
  // computed.
  if (alg == nullptr || !alg->is_string() || alg->as_string() != "HS256") {
    return errutil::Fail(errutil::Errorf("unexpected signing method: {}", AlgText(*header)));
  }

  auto signature = base64::DecodeURL(token.substr(second + 1));
  if (!signature) return errutil::Fail(Malformed("could not base64 decode signature"));
  // The sizes are compared first because CRYPTO_memcmp reads the full digest length from both
  // sides; its running time does not depend on where the bytes differ.
  const Digest expected = key.Sum(signing_input);
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return errutil::Fail(errutil::Err("token signature is invalid: signature is invalid"));
  }

  // The claims are decoded only once the signature has matched.
  auto claims = DecodeObject(token.substr(first + 1, second - first - 1), "claim");
  if (!claims) return errutil::Fail(claims.error());
  std::optional<int64_t> dates[3];
  const char* names[3] = {"exp", "nbf", "iat"};
  for (int i = 0; i < 3; ++i) {
    // The three dates are type-checked before one is compared, so an "iat" of the wrong type fails
    // the token although its value is not compared with the clock.
    auto date = NumericDate(*claims, names[i]);
    if (!date) return errutil::Fail(Malformed(date.error().Text()));
    dates[i] = *date;
  }
  // The dates are whole seconds, so comparing whole seconds of `now` gives the
  // same answer as comparing `now` itself.
  const int64_t now_seconds =
      std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The bounds are half-open: a token is refused from the very second of "exp" on, and accepted
  // from the very second of "nbf".
  if (dates[0] && now_seconds >= *dates[0]) {
    return errutil::Fail(errutil::Err("token has invalid claims: token is expired"));
  }
  if (dates[1] && now_seconds < *dates[1]) {
    return errutil::Fail(errutil::Err("token has invalid claims: token is not valid yet"));
  }
  return claims;
}

}  // namespace kolvarine::auth
