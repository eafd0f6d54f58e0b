/*
 * Overwrites password bytes before their memory is reused or freed, with OPENSSL_cleanse because a
 * plain memset may be optimised away.
 */
#include "internal/database/redis/secret.h"

#include <openssl/crypto.h>

namespace kolvarine::redis {

void WipeString(std::string& s) {
  // The whole capacity: earlier, longer contents may still sit past size().
  s.resize(s.capacity());
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
  }
  return *this;
}

// Copies and then wipes: moving a short std::string could leave its bytes in the source's inline
// buffer.
Secret::Secret(Secret&& other) noexcept : value_(other.value_) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    Wipe();
    value_ = other.value_;
    other.Wipe();
  }
  return *this;
}

Secret::~Secret() { Wipe(); }

void Secret::Wipe() { WipeString(value_); }

}  // namespace kolvarine::redis
