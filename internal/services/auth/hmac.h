#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_HMAC_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_HMAC_H_

// HMAC-SHA256 under a key that is set up once. Setting up a key (fetching the
// algorithm and hashing the padded key) costs more than the MAC of a short
// text, so each use copies the prepared state instead.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kolvarine::auth {

class HmacSHA256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  // `key` may be empty (an HMAC under the empty key).
  explicit HmacSHA256(std::span<const uint8_t> key);
  ~HmacSHA256();
  HmacSHA256(const HmacSHA256&) = delete;
  HmacSHA256& operator=(const HmacSHA256&) = delete;

  // Whether the key is empty.
  bool empty_key() const { return empty_key_; }

  // The MAC of `data`. Safe from any thread: every call works on its own copy.
  Digest Sum(std::string_view data) const;

 private:
  bool empty_key_;
  EVP_MAC_CTX* prepared_ = nullptr;  // keyed; only ever copied
};

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_HMAC_H_
