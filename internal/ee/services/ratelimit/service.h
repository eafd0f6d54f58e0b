#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SERVICE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SERVICE_H_

// Rate limiting of the authenticated route groups: one limiter for the process,
// counting each client in Redis over sliding 60-second windows, and a
// middleware per route group that measures the group's requests against the
// group's preset limit. A client's one count serves every group.
//
//   auto limits = ratelimit::NewService(logger, {.redis = client, .enabled = on});
//   group.Use(limits->Middleware(ratelimit::kSecretReads));   // after authentication
//
// Counting blocks on a Redis round trip (up to 250 ms), and an admitted
// request's answer waits until its increment is in Redis: limited routes must
// run on the handler pool, never on an I/O thread.

#include <memory>

#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/clock.h"
#include "internal/ee/services/ratelimit/limiter.h"
#include "internal/ee/services/ratelimit/presets.h"
#include "internal/ee/services/ratelimit/redis_counter.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/http.h"

namespace kolvarine::ratelimit {

struct Deps {
  // Required when enabled.
  std::shared_ptr<redis::Client> redis = nullptr;
  // When false, every middleware passes requests through and nothing is counted.
  bool enabled = false;
  // Whether a reverse proxy in front sets the client-address headers (see
  // ClientAddress); without one, any caller could pick its own count with them.
  bool trust_proxy_headers = false;
  // The wall clock when not set.
  std::shared_ptr<const Clock> clock = nullptr;
};

class Service {
 public:
  Service(logutil::Logger logger, Deps deps);

  // The middleware of a route group with `preset`'s limit. Requests run through
  // it on any thread; it may block on Redis.
  server::Middleware Middleware(Preset preset) const;

  bool enabled() const { return enabled_; }
  // The counter, when enabled; for tests and shutdown.
  RedisCounter* counter() const { return counter_.get(); }

 private:
  std::shared_ptr<RedisCounter> counter_;
  std::shared_ptr<Limiter> limiter_;
  bool enabled_ = false;
  logutil::Logger logger_;
};

std::shared_ptr<Service> NewService(logutil::Logger logger, Deps deps);

// The answer to a request over its limit: 429 with a fixed JSON body.
void RateLimitedHandler(server::ResponseWriter& w, server::Request& r);

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_SERVICE_H_
