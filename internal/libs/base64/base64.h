#ifndef KOLVARINE_INTERNAL_LIBS_BASE64_BASE64_H_
#define KOLVARINE_INTERNAL_LIBS_BASE64_BASE64_H_

// Base64 (RFC 4648): the standard alphabet with padding, for configured keys and
// the binary fields of cloud APIs, and the URL alphabet without padding, for
// JSON Web Tokens.
//
// Decoding is strict, so each byte string has exactly one accepted text:
// characters outside the alphabet (whitespace included), a length that is not a
// multiple of four, misplaced padding, and non-zero bits after the last full byte
// are refused. Errors name only the offending position, never the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::base64 {

// The length of the padded standard encoding of `n` bytes.
constexpr size_t EncodedSize(size_t n) { return (n + 2) / 3 * 4; }

// Writes the padded standard encoding of `in` to `out`, which has room for
// EncodedSize(in.size()) characters. For callers that encode secrets straight
// into a buffer that is wiped.
void EncodeTo(std::span<const uint8_t> in, char* out);

// Standard alphabet, padded.
std::string Encode(std::span<const uint8_t> in);
inline std::string Encode(std::string_view in) {
  return Encode({reinterpret_cast<const uint8_t*>(in.data()), in.size()});
}
// URL alphabet, unpadded (the JWT form).
std::string EncodeURL(std::string_view in);

// The URL alphabet without padding, as JWT segments are read: the decoded bytes,
// or nullopt for a character outside the alphabet (padding and whitespace
// included) or a length no encoding has (a remainder of one). Unlike
// DecodeStrict, bits after the last full byte are ignored, as the platform's own
// JWT library does; a signature is compared as bytes, so this lets no token in.
std::optional<std::string> DecodeURL(std::string_view text);

// Strict decoding of the standard, padded form.
errutil::Result<cipher::SecretBytes> DecodeStrict(std::string_view text);

}  // namespace kolvarine::base64

#endif  // KOLVARINE_INTERNAL_LIBS_BASE64_BASE64_H_
