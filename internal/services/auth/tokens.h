#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_TOKENS_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_TOKENS_H_

// The shapes of a bearer token, read before anything is looked up.

#include <optional>
#include <string_view>

#include "internal/libs/uuid/uuid.h"

namespace kolvarine::auth {

// The token of an "Authorization" header: the text after the first blank, with
// surrounding white space removed, when the word before it is "Bearer" in any
// letter case; empty otherwise (no token).
std::string_view BearerToken(std::string_view authorization);

// "service_token" for a token longer than two characters that begins "st."; else
// "jwt" when it has exactly three dot-separated pieces; else "" (unsupported).
std::string_view ClassifyToken(std::string_view token);

// A service token: "st.", the token id, ".", the secret; text after a further
// dot is ignored.
struct ServiceTokenParts {
  uuid::UUID ID;
  // Points into the token.
  std::string_view Secret;
};
// Fails on fewer than three pieces, a first piece other than "st" or an id that is
// not a UUID: such a token can match no row.
std::optional<ServiceTokenParts> ParseServiceToken(std::string_view token);

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_TOKENS_H_
