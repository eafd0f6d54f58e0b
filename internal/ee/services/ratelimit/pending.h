#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PENDING_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PENDING_H_

// The increments of each client key that are on their way to their store, so
// that a read of a key can wait until the key's earlier increments are in.
// Waiting for one key never waits for another's increments. Keys are spread
// over stripes, each with its own mutex guarding its map; any thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kolvarine::ratelimit {

class PendingIncrements {
 public:
  // Marks one more increment of `key` as on its way; the ticket to pass to Done.
  uint64_t Add(const std::string& key);
  // The increment `ticket` of `key` is in its store. A key's tickets must be
  // done in the order Add gave them.
  void Done(const std::string& key, uint64_t ticket);
  // Waits until every increment of `key` added before this call is done, or
  // until `deadline`; false when the deadline came first.
  bool Wait(const std::string& key, std::chrono::steady_clock::time_point deadline);

 private:
  struct Key {
    uint64_t last_added = 0;
    uint64_t last_done = 0;
    uint64_t on_the_way = 0;
  };
  struct alignas(64) Stripe {
    std::mutex mu;
    std::condition_variable done;
    uint64_t tickets = 0;  // guarded by mu, as are the rest
    size_t waiters = 0;
    std::unordered_map<std::string, Key> keys;  // only keys with increments on the way
  };

  Stripe& StripeOf(const std::string& key);

  std::array<Stripe, 256> stripes_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_PENDING_H_
