#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TESTING_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TESTING_H_

// Test-only helpers of the rate limiter.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include "internal/ee/services/ratelimit/clock.h"

namespace kolvarine::ratelimit::testing {

// A clock that stands still until a test sets it. Any thread.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::chrono::system_clock::time_point t)
      : now_(t.time_since_epoch().count()) {}

  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
  }
  void Set(std::chrono::system_clock::time_point t) { now_ = t.time_since_epoch().count(); }
  void Advance(std::chrono::system_clock::duration d) { now_ += d.count(); }

 private:
  std::atomic<std::chrono::system_clock::rep> now_;
};

// The start of a random Unix minute far from now, so that tests running at the
// same time against one Redis count in windows of their own.
inline std::chrono::system_clock::time_point RandomWindowStart() {
  std::random_device rd;
  std::uniform_int_distribution<int64_t> minute(30'000'000, 60'000'000);  // years 2027 to 2084
  return std::chrono::system_clock::time_point(std::chrono::minutes(minute(rd)));
}

inline int64_t UnixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace kolvarine::ratelimit::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_TESTING_H_
