#include "internal/services/auth/apiauth/secret_cache.h"

#include <openssl/rand.h>

#include <cstdlib>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/services/auth/bcrypt.h"

namespace kolvarine::apiauth {

namespace {

// A fresh random key; the cache keeps only its prepared HMAC state.
cipher::SecretBytes RandomKey() {
  cipher::SecretBytes key(32);
  // Without randomness the digests could be computed outside; better no start.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) std::abort();
  return key;
}

}  // namespace

VerifiedSecrets::VerifiedSecrets(size_t capacity, Verifier verify)
    : capacity_(capacity),
      verify_(verify != nullptr ? std::move(verify) : Verifier(auth::BcryptMatches)),
      digest_(RandomKey().span()) {}

std::string VerifiedSecrets::EntryFor(std::string_view hash, std::string_view secret) const {
  const auth::HmacSHA256::Digest digest = digest_.Sum(secret);
  std::string entry(hash);
  entry.push_back('\0');
  entry.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return entry;
}

bool VerifiedSecrets::Matches(std::string_view hash, std::string_view secret) {
  std::string entry = EntryFor(hash, secret);
  std::promise<bool> outcome;
  std::shared_future<bool> pending;  // set when another request compares already
  {
    std::lock_guard lock(mu_);
    if (entries_.contains(entry)) return true;
    auto [it, first] = running_.try_emplace(entry);
    if (first) {
      it->second = outcome.get_future().share();
    } else {
      pending = it->second;
    }
  }
  if (pending.valid()) return pending.get();
  // bcrypt runs outside the lock: it is slow, and other tokens must not wait.
  const bool matched = verify_(hash, secret);
  {
    std::lock_guard lock(mu_);
    running_.erase(entry);
    if (matched && capacity_ > 0 && entries_.insert(entry).second) {
      order_.push_back(std::move(entry));
      if (order_.size() > capacity_) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
  }
  outcome.set_value(matched);
  return matched;
}

size_t VerifiedSecrets::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace kolvarine::apiauth
