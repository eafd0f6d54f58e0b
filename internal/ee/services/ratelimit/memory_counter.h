#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_MEMORY_COUNTER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_MEMORY_COUNTER_H_

// Counts of this process alone, kept for the newest window and the one before
// it. Older windows are dropped as soon as a newer one is counted, so memory
// stays bounded by the requests of two windows however many client addresses
// appear. Safe to call from many threads (one lock).

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal/ee/services/ratelimit/limiter.h"

namespace kolvarine::ratelimit {

class MemoryCounter {
 public:
  explicit MemoryCounter(std::chrono::seconds window) : window_(window.count()) {}

  void IncrementBy(const std::string& key, int64_t window_start, int64_t amount);
  LimitCounter::Counts Get(const std::string& key, int64_t current_window, int64_t previous_window);

  // How many keys are held, for tests of the bound.
  size_t Size() const;

 private:
  using Counts = std::unordered_map<std::string, int64_t>;

  // Moves on to `window_start` when it is newer than the newest window held.
  void Advance(int64_t window_start);
  // The counts of `window_start`, or nullptr when it is no longer (or not yet) held.
  Counts* CountsOf(int64_t window_start);

  const int64_t window_;
  mutable std::mutex mu_;
  int64_t latest_window_ = INT64_MIN;  // guarded by mu_, as are the maps
  Counts latest_;
  Counts previous_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_MEMORY_COUNTER_H_
