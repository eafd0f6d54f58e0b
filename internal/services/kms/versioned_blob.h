#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_VERSIONED_BLOB_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_VERSIONED_BLOB_H_

// A versioned blob is a GCM blob (see cipher.h) followed by the three bytes "v01".
// Data keys, provider inputs and secret values are stored in this form. On
// decryption the suffix is dropped unread: every blob is taken as version "v01".

#include <cstdint>
#include <span>

#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::kms {

inline constexpr char kBlobVersion[] = "v01";
inline constexpr size_t kVersionSize = 3;

errutil::Result<cipher::Bytes> encryptWithVersion(std::span<const uint8_t> plaintext,
                                                  std::span<const uint8_t> key);

errutil::Result<cipher::SecretBytes> decryptWithVersion(std::span<const uint8_t> blob,
                                                        std::span<const uint8_t> key);

// The same with a key prepared once for many blobs.
errutil::Result<cipher::Bytes> encryptWithVersion(std::span<const uint8_t> plaintext,
                                                  const cipher::PreparedKey& key);
errutil::Result<cipher::SecretBytes> decryptWithVersion(std::span<const uint8_t> blob,
                                                        const cipher::PreparedKey& key);

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_VERSIONED_BLOB_H_
