/*
 * Seals plaintext and appends the three-byte version suffix, or cuts that suffix off and opens the
 * rest. Raw keys and prepared keys go through the same two helpers, so both give one blob layout.
 * A sealing error or a blob that is too short ends the call early with that error.
 */
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {
namespace {

errutil::Result<cipher::Bytes> AppendVersion(errutil::Result<cipher::Bytes> blob) {
  if (!blob) return errutil::Fail(blob.error());
  // kBlobVersion is an array of four chars, counting its terminating zero, so the range ends at
  // kVersionSize and not at the array's end.
  blob->insert(blob->end(), kBlobVersion, kBlobVersion + kVersionSize);
  return blob;
}

// The blob without its version suffix, or the error of a blob too short for one.
errutil::Result<std::span<const uint8_t>> WithoutVersion(std::span<const uint8_t> blob) {
  // For 0 to 2 bytes the subtraction below would wrap around. Exactly 3 bytes pass and leave an
  // empty span, which the cipher rejects itself.
  if (blob.size() < kVersionSize) {
    return errutil::Fail(errutil::Err("KMS: encrypted blob too short"));
  }
  return blob.first(blob.size() - kVersionSize);
}

}  // namespace

errutil::Result<cipher::Bytes> encryptWithVersion(std::span<const uint8_t> plaintext,
                                                  std::span<const uint8_t> key) {
  return AppendVersion(cipher::SymmetricEncrypt(plaintext, key));
}

errutil::Result<cipher::SecretBytes> decryptWithVersion(std::span<const uint8_t> blob,
                                                        std::span<const uint8_t> key) {
  // sealed is a view into blob, not a copy, so blob's memory must last until the decryption
  // returns.
  KV_ASSIGN_OR_RETURN(auto sealed, WithoutVersion(blob));
  return cipher::SymmetricDecrypt(sealed, key);
}

errutil::Result<cipher::Bytes> encryptWithVersion(std::span<const uint8_t> plaintext,
                                                  const cipher::PreparedKey& key) {
  return AppendVersion(key.Encrypt(plaintext));
}

errutil::Result<cipher::SecretBytes> decryptWithVersion(std::span<const uint8_t> blob,
                                                        const cipher::PreparedKey& key) {
  KV_ASSIGN_OR_RETURN(auto sealed, WithoutVersion(blob));
  return key.Decrypt(sealed);
}

}  // namespace kolvarine::kms
