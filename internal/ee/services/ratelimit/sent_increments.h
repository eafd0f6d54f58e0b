#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SENT_INCREMENTS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SENT_INCREMENTS_H_

// The increments sent to Redis whose outcome nobody has taken yet, by client
// key, so that whoever needs a key's counts first (a later request of the
// client, or the request that made the increment) takes the outcome.
// Keys are spread over stripes, each with its own mutex guarding its map;
// looking at one key never waits for another key's increments. Any thread.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/database/redis/client.h"

namespace kolvarine::ratelimit {

struct SentIncrement {
  SentIncrement(std::string key, int64_t window_start, int64_t amount)
      : key(std::move(key)), window_start(window_start), amount(amount) {}

  const std::string key;
  const int64_t window_start;
  const int64_t amount;
  // Held by whoever takes the outcome, so that it is taken once.
  std::mutex mu;
  // Null once the outcome is taken; guarded by mu.
  std::unique_ptr<redis::PendingTransaction> transaction;
};

class SentIncrements {
 public:
  void Add(std::shared_ptr<SentIncrement> increment);
  // The increments of `key` added so far and not removed, oldest first.
  std::vector<std::shared_ptr<SentIncrement>> Of(const std::string& key);
  // Every increment added and not removed.
  std::vector<std::shared_ptr<SentIncrement>> All();
  void Remove(const SentIncrement& increment);

 private:
  using List = std::vector<std::shared_ptr<SentIncrement>>;
  struct alignas(64) Stripe {
    std::mutex mu;
    std::unordered_map<std::string, List> keys;  // guarded by mu; no empty lists
  };

  Stripe& StripeOf(const std::string& key);

  std::array<Stripe, 256> stripes_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SENT_INCREMENTS_H_
