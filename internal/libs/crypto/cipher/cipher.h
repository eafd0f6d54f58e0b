#ifndef KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_
#define KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_

// AES in Galois/Counter Mode with a random nonce in front of the ciphertext.
// A blob is: 12-byte nonce, ciphertext (as long as the plaintext), 16-byte tag;
// no additional authenticated data. The key's length picks AES-128/192/256.
// Everything here is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// A key made ready once for many blobs: the AES-GCM implementation is looked up
// and the key schedule computed when it is made, not per blob, which makes each
// blob several times cheaper. Encrypt and Decrypt answer as SymmetricEncrypt and
// SymmetricDecrypt with the same key. Copies share the prepared state; each call
// works on a copy of it, so one key may be used by many threads at once.
class PreparedKey {
 public:
  // Fails as the functions above do for a key of the wrong size.
  static errutil::Result<PreparedKey> New(std::span<const uint8_t> key);

  errutil::Result<Bytes> Encrypt(std::span<const uint8_t> plaintext) const;
  errutil::Result<SecretBytes> Decrypt(std::span<const uint8_t> blob) const;

 private:
  struct State;
  explicit PreparedKey(std::shared_ptr<const State> state) : state_(std::move(state)) {}

  std::shared_ptr<const State> state_;
};

// `size` bytes from the system's secure random source.
errutil::Result<SecretBytes> RandomBytes(size_t size);

}  // namespace kolvarine::cipher

#endif  // KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_CIPHER_H_
