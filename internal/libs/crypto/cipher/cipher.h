#ifndef KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_
#define KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_

// AES in Galois/Counter Mode with a random nonce in front of the ciphertext.
// A blob is: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte tag;
// no additional authenticated data. The key's length picks AES-128/192/256.
// Both functions are stateless and safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::cipher {

inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
// The shortest blob: the one of an empty plaintext.
inline constexpr size_t kOverhead = kNonceSize + kTagSize;

using Bytes = std::vector<uint8_t>;

errutil::Result<Bytes> SymmetricEncrypt(std::span<const uint8_t> plaintext,
                                        std::span<const uint8_t> key);

// Fails, and yields no plaintext, when the tag does not check out.
errutil::Result<SecretBytes> SymmetricDecrypt(std::span<const uint8_t> blob,
                                              std::span<const uint8_t> key);

// `size` bytes from the system's secure random source.
errutil::Result<SecretBytes> RandomBytes(size_t size);

}  // namespace kolvarine::cipher

#endif  // KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_
