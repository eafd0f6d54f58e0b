#include "internal/services/kms/cipher_pair.h"

#include <utility>

#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {

CipherPair NewCipherPair(cipher::SecretBytes data_key) {
  // A pair decrypts every secret of a request: prepare the key once for them.
  if (auto prepared = cipher::PreparedKey::New(data_key.span())) {
    return CipherPair{
        .encrypt =
            [prepared = *prepared](std::span<const uint8_t> plaintext) {
              return encryptWithVersion(plaintext, prepared);
            },
        .decrypt =
            [prepared = *prepared](std::span<const uint8_t> blob) {
              return decryptWithVersion(blob, prepared);
            },
    };
  }
  // A key the cipher refuses: every call answers the cipher's own error.
  auto key = std::make_shared<const cipher::SecretBytes>(std::move(data_key));
  return CipherPair{
      .encrypt =
          [key](std::span<const uint8_t> plaintext) {
            return encryptWithVersion(plaintext, key->span());
          },
      .decrypt =
          [key](std::span<const uint8_t> blob) { return decryptWithVersion(blob, key->span()); },
  };
}

}  // namespace kolvarine::kms
