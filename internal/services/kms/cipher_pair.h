#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_CIPHER_PAIR_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_CIPHER_PAIR_H_

// Encrypt and decrypt bound to one plaintext data key, reading and writing
// versioned blobs. A pair is made per call and owned by its caller; the key dies
// with the last copy of the pair. Safe to use from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::kms {

using Encryptor = std::function<errutil::Result<cipher::Bytes>(std::span<const uint8_t>)>;
using Decryptor = std::function<errutil::Result<cipher::SecretBytes>(std::span<const uint8_t>)>;

struct CipherPair {
  Encryptor encrypt;
  Decryptor decrypt;

  errutil::Result<cipher::Bytes> Encrypt(std::span<const uint8_t> plaintext) const {
    return encrypt(plaintext);
  }
  errutil::Result<cipher::SecretBytes> Decrypt(std::span<const uint8_t> blob) const {
    return decrypt(blob);
  }
};

// A pair over `data_key`, which it takes over.
CipherPair NewCipherPair(cipher::SecretBytes data_key);

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_CIPHER_PAIR_H_
