#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_BASE64_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_BASE64_H_

// Strict decoding of standard, padded base64 (RFC 4648 section 4), for the
// configured encryption keys. Anything else is refused: characters outside the
// alphabet (whitespace included), a length that is not a multiple of four,
// misplaced padding, and non-zero bits after the last full byte.

#include <string_view>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::kms {

// The error names only the offending position, never the input.
errutil::Result<cipher::SecretBytes> DecodeBase64Strict(std::string_view text);

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_BASE64_H_
