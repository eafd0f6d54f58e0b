#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {

errutil::Result<cipher::Bytes> encryptWithVersion(std::span<const uint8_t> plaintext,
                                                  std::span<const uint8_t> key) {
  auto blob = cipher::SymmetricEncrypt(plaintext, key);
  if (!blob) return errutil::Fail(blob.error());
  blob->insert(blob->end(), kBlobVersion, kBlobVersion + kVersionSize);
  return blob;
}

errutil::Result<cipher::SecretBytes> decryptWithVersion(std::span<const uint8_t> blob,
                                                        std::span<const uint8_t> key) {
  if (blob.size() < kVersionSize) {
    return errutil::Fail(errutil::Err("KMS: encrypted blob too short"));
  }
  return cipher::SymmetricDecrypt(blob.first(blob.size() - kVersionSize), key);
}

}  // namespace kolvarine::kms
