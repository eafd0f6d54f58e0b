#ifndef KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_SECRET_BYTES_H_
#define KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_SECRET_BYTES_H_

// SecretBytes holds key material and decrypted plaintext. Its memory is
// overwritten with zeros whenever it is released (destruction, growth, Clear),
// and it has no text form, so it cannot end up in a log line or error text.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace kolvarine::cipher {

// An allocator that wipes every block before giving it back.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const {
    return true;
  }
};

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t size) : bytes_(size) {}
  explicit SecretBytes(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit SecretBytes(std::string_view bytes) : bytes_(bytes.begin(), bytes.end()) {}

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const uint8_t> span() const { return {bytes_.data(), bytes_.size()}; }
  // The bytes as characters (a decrypted text value), without copying.
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  void resize(size_t size) { bytes_.resize(size); }
  // Appends `bytes` (a growing buffer's old block is wiped too).
  void Append(std::string_view bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

  // Zeros the bytes and drops them.
  void Clear() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

  // Constant-time comparison.
  friend bool operator==(const SecretBytes& a, const SecretBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
  }

 private:
  std::vector<uint8_t, WipingAllocator<uint8_t>> bytes_;
};

}  // namespace kolvarine::cipher

#endif  // KOLVARINE_INTERNAL_LIBS_CRYPTO_CIPHER_SECRET_BYTES_H_
