#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_SECRET_CACHE_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_SECRET_CACHE_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "internal/services/auth/hmac.h"

namespace kolvarine::apiauth {

// Service-token secrets that bcrypt has confirmed against their stored hash, so
// that a token pays one bcrypt comparison (tens of milliseconds by design) rather
// than one per request. An entry is the stored hash and an HMAC-SHA256 of the
// presented secret under a random key made when the cache is; the secret itself
// is never kept. A changed hash (a new secret) misses, so nothing needs
// invalidating. At most `capacity` entries; the oldest goes first. Requests that
// present the same secret for the same hash while its comparison runs wait for
// that one comparison instead of starting their own, so a burst on a fresh token
// (or a flood of one wrong secret) costs one bcrypt run. Safe from any thread.
class VerifiedSecrets {
 public:
  // Compares a secret with a stored hash: bcrypt, or a stand-in in tests.
  using Verifier = std::function<bool(std::string_view hash, std::string_view secret)>;

  explicit VerifiedSecrets(size_t capacity = 4096, Verifier verify = nullptr);

  // Whether `secret` matches the bcrypt `hash`: from the cache, or by bcrypt,
  // remembering a match.
  bool Matches(std::string_view hash, std::string_view secret);

  size_t size() const;

 private:
  std::string EntryFor(std::string_view hash, std::string_view secret) const;

  const size_t capacity_;
  const Verifier verify_;
  const auth::HmacSHA256 digest_;  // under a random key
  mutable std::mutex mu_;
  std::unordered_set<std::string> entries_;  // guarded by mu_
  std::deque<std::string> order_;            // guarded by mu_; oldest first
  // Comparisons under way, by entry; guarded by mu_.
  std::unordered_map<std::string, std::shared_future<bool>> running_;
};

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_SECRET_CACHE_H_
