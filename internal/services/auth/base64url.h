#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_BASE64URL_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_BASE64URL_H_

// The unpadded URL-safe base64 of JWT segments (RFC 4648 section 5, RFC 7515
// section 2).

#include <optional>
#include <string>
#include <string_view>

namespace kolvarine::auth {

std::string EncodeBase64URL(std::string_view bytes);

// The decoded bytes, or nullopt for a character outside the alphabet (padding and
// white space included) or a length that no encoding has (a remainder of one).
std::optional<std::string> DecodeBase64URL(std::string_view text);

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_BASE64URL_H_
