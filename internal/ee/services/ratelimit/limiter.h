#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_LIMITER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_LIMITER_H_

// A sliding-window HTTP rate limiter. Each client key has a count per window
// (aligned to multiples of the window length in Unix time); a request is let
// through while
//
//   previous count × (window − time into the window) / window + current count
//
// (rounded) plus the request stays within the request's limit, and is then
// counted in the current window. Every response carries "X-RateLimit-Limit",
// "X-RateLimit-Remaining" and "X-RateLimit-Reset" (the end of the window in
// Unix seconds); a refused one also "Retry-After" (the window in seconds), and
// is answered by the over-limit handler without being counted.
//
// The read, the estimate and the increment of one client key run under one
// lock, so concurrent requests of a client see each other's counts. Locks are
// striped by key, with enough stripes that distinct clients practically never
// share one: other clients go on while one waits for its counter. An admitted
// request's answer waits until its increment is counted (AwaitCounted), which
// a counter may finish while the request is handled.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "internal/ee/services/ratelimit/clock.h"
#include "internal/libs/context/context.h"
#include "internal/server/http.h"

namespace kolvarine::ratelimit {

// Counts per client key and window. Windows are named by their start in Unix
// seconds. A counter answers every call: one that loses its store falls back on
// its own, so the limiter never has to choose between refusing and admitting
// blindly. Called from many threads at once.
class LimitCounter {
 public:
  virtual ~LimitCounter() = default;

  struct Counts {
    int64_t current = 0;
    int64_t previous = 0;
  };

  // Called once, before any other call, with the limiter's base limit and window.
  virtual void Config(int request_limit, std::chrono::seconds window) = 0;
  virtual void IncrementBy(const std::string& key, int64_t window_start, int64_t amount) = 0;
  virtual Counts Get(const std::string& key, int64_t current_window, int64_t previous_window) = 0;
  // Returns once the increments of `key` made so far are where every server
  // instance reads them. A counter that increments in place has nothing to wait for.
  virtual void AwaitCounted(const std::string& /*key*/) {}
};

struct LimiterOptions {
  // The limit of a request that carries none of its own (WithRequestLimit).
  int request_limit = 0;
  std::chrono::seconds window{60};
  // The client of a request; the limiter counts it under this text and ":".
  std::function<std::string(const server::Request&)> key;
  std::shared_ptr<LimitCounter> counter;
  // Answers a refused request; the limit headers are set already.
  server::Handler on_limited;
  std::shared_ptr<const Clock> clock;
};

// A request context whose requests the limiter measures against `limit`.
context::Context WithRequestLimit(const context::Context& ctx, int limit);

class Limiter {
 public:
  explicit Limiter(LimiterOptions options);

  // Counts `r` and passes it to `next`, or refuses it. Any thread.
  void Handle(server::ResponseWriter& w, server::Request& r, const server::Handler& next);

 private:
  std::mutex& StripeOf(const std::string& key);

  const LimiterOptions options_;
  std::array<std::mutex, 4096> stripes_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_LIMITER_H_
