#include "internal/ee/services/ratelimit/limiter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kolvarine::ratelimit {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

struct RequestLimit {
  int limit;
};

// Each request counts as one.
constexpr int64_t kIncrement = 1;

// Counts come from a store that other processes write too; an absurd one must
// not overflow the arithmetic below. 2^53 is where doubles stop being exact.
constexpr double kMaxEstimate = 9007199254740992.0;

// The sliding estimate of the requests in the last window, rounded half away
// from zero.
int64_t Estimate(const LimitCounter::Counts& counts, nanoseconds into_window, nanoseconds window) {
  double weight =
      static_cast<double>((window - into_window).count()) / static_cast<double>(window.count());
  double rate = static_cast<double>(counts.previous) * weight + static_cast<double>(counts.current);
  return std::llround(std::clamp(rate, 0.0, kMaxEstimate));
}

}  // namespace

context::Context WithRequestLimit(const context::Context& ctx, int limit) {
  return ctx.WithValue(std::make_shared<const RequestLimit>(RequestLimit{limit}));
}

Limiter::Limiter(LimiterOptions options) : options_(std::move(options)) {
  options_.counter->Config(options_.request_limit, options_.window);
}

std::mutex& Limiter::StripeOf(const std::string& key) {
  return stripes_[std::hash<std::string>{}(key) % stripes_.size()];
}

void Limiter::Handle(server::ResponseWriter& w, server::Request& r, const server::Handler& next) {
  const std::string key = options_.key(r) + ":";
  auto per_request = r.ctx.Value<RequestLimit>();
  const int64_t limit = per_request ? per_request->limit : options_.request_limit;
  const int64_t window = options_.window.count();
  server::Header& h = w.header();
  int64_t estimate = 0;
  {
    std::unique_lock lock(StripeOf(key));
    nanoseconds now = options_.clock->Now().time_since_epoch();
    int64_t now_s = std::chrono::floor<seconds>(now).count();
    int64_t current_window = now_s - (now_s % window + window) % window;
    int64_t previous_window = current_window - window;

    h.Set("X-RateLimit-Limit", std::to_string(limit));
    h.Set("X-RateLimit-Reset", std::to_string(current_window + window));

    LimitCounter::Counts counts = options_.counter->Get(key, current_window, previous_window);
    estimate = Estimate(counts, now - seconds(current_window), options_.window);
    if (limit < kIncrement + estimate) {
      lock.unlock();
      // Other groups' requests count too, so the estimate may be past this limit.
      h.Set("X-RateLimit-Remaining", std::to_string(std::max<int64_t>(0, limit - estimate)));
      h.Set("Retry-After", std::to_string(window));
      options_.on_limited(w, r);
      return;
    }
    options_.counter->IncrementBy(key, current_window, kIncrement);
  }
  h.Set("X-RateLimit-Remaining", std::to_string(limit - kIncrement - estimate));
  next(w, r);
  // The answer goes out after this returns: by then the client's next request,
  // to whichever instance, reads a count that includes this one.
  options_.counter->AwaitCounted(key);
}

}  // namespace kolvarine::ratelimit
