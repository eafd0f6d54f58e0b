#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_JWT_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_JWT_H_

// HS256 JSON Web Tokens (RFC 7519) signed with the auth secret: user session
// tokens, machine-identity access tokens and the assumed-privileges cookie.
//
// Verification accepts exactly one algorithm, HS256, whatever the header asks for,
// and checks the signature before any claim is read. Errors name what is wrong
// with the token, never the token or the key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/services/auth/hmac.h"

namespace kolvarine::auth {

using Clock = std::chrono::system_clock;

// The token for `claims` under the header {"alg":"HS256","typ":"JWT"}.
std::string SignHS256(const boost::json::object& claims, const HmacSHA256& key);
std::string SignHS256(const boost::json::object& claims, std::span<const uint8_t> key);

// The claims of `token` once it has passed, in this order:
//   - three dot-separated base64url segments ("token is malformed: ...");
//   - a JSON object header whose "alg" is exactly "HS256" ("unexpected signing
//     method: <alg>");
//   - an HMAC-SHA256 signature over the first two segments under `key`, compared
//     in constant time ("token signature is invalid: signature is invalid");
//   - a JSON object payload whose "exp", "nbf" and "iat" are numbers when present;
//   - the time rules, with no leeway: a present "exp" must lie after `now`, a
//     present "nbf" must not ("token has invalid claims: token is expired" / "...
//     token is not valid yet"). A token without "exp" passes.
// An empty key verifies nothing ("key is invalid"). A caller verifying many
// tokens under one key keeps an HmacSHA256 of it.
errutil::Result<boost::json::object> VerifyHS256(std::string_view token, const HmacSHA256& key,
                                                 Clock::time_point now);
errutil::Result<boost::json::object> VerifyHS256(std::string_view token,
                                                 std::span<const uint8_t> key,
                                                 Clock::time_point now);

// A NumericDate claim ("exp", "nbf", "iat") in whole Unix seconds, fractions cut
// off; nullopt when absent or null. A value that is not a finite number is an
// error.
errutil::Result<std::optional<int64_t>> NumericDate(const boost::json::object& claims,
                                                    std::string_view name);

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_JWT_H_
