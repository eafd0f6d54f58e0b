#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS7_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS7_H_

// PKCS#7 padding to whole blocks, done on the host around the token's CBC
// mechanism (which pads nothing). Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <span>

#include "internal/libs/crypto/cipher/secret_bytes.h"

namespace kolvarine::hsm {

// `data` followed by 1 to `block` bytes, each holding the pad length: a full
// block of padding when `data` is already a multiple of `block`.
cipher::SecretBytes Pkcs7Pad(std::span<const uint8_t> data, size_t block);

// Removes the padding in place. False, leaving `data` as it was, unless `data`
// is a non-empty multiple of `block` whose last byte n is from 1 to `block`
// and whose last n bytes all equal n.
bool Pkcs7Unpad(cipher::SecretBytes& data, size_t block);

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_PKCS7_H_
