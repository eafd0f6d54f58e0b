#include "internal/services/auth/apiauth/secret_cache.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "internal/services/auth/bcrypt.h"

namespace kolvarine::apiauth {

VerifiedSecrets::VerifiedSecrets(size_t capacity) : capacity_(capacity), key_(32) {
  // Without randomness the digests could be computed outside; better no start.
  if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) std::abort();
}

std::string VerifiedSecrets::EntryFor(std::string_view hash, std::string_view secret) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest, &n);
  std::string entry(hash);
  entry.push_back('\0');
  entry.append(reinterpret_cast<const char*>(digest), n);
  return entry;
}

bool VerifiedSecrets::Matches(std::string_view hash, std::string_view secret) {
  std::string entry = EntryFor(hash, secret);
  {
    std::lock_guard lock(mu_);
    if (entries_.contains(entry)) return true;
  }
  // bcrypt runs outside the lock: it is slow, and other tokens must not wait.
  if (!auth::BcryptMatches(hash, secret)) return false;
  std::lock_guard lock(mu_);
  if (capacity_ == 0 || !entries_.insert(entry).second) return true;
  order_.push_back(std::move(entry));
  if (order_.size() > capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  return true;
}

size_t VerifiedSecrets::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace kolvarine::apiauth
