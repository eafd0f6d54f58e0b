#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLOCK_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLOCK_H_

// Where the limiter reads the time. Windows are aligned to Unix minutes, so
// that every server instance counting in one Redis agrees on them: the clock is
// the wall clock, and tests hand in one they can set.

#include <chrono>

namespace kolvarine::ratelimit {

class Clock {
 public:
  virtual ~Clock() = default;
  // May be called from any thread.
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

// The system's wall clock.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLOCK_H_
