/*
 * Builds one counter and one limiter at construction, then hands out middlewares that share them
 * and differ only in the limit they attach to a request. A disabled service builds neither, and
 * its middlewares return the next handler unchanged.
 */
#include "internal/ee/services/ratelimit/service.h"

#include <string_view>
#include <utility>

#include "internal/ee/services/ratelimit/client_key.h"

namespace kolvarine::ratelimit {

namespace {

constexpr std::chrono::seconds kWindow{60};

constexpr std::string_view kRateLimitedBody =
    R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})";

}  // namespace

void RateLimitedHandler(server::ResponseWriter& w, server::Request& /*r*/) {
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(429);
  w.Write(kRateLimitedBody);
}

Service::Service(logutil::Logger logger, Deps deps)
    : enabled_(deps.enabled), logger_(std::move(logger)) {
  if (!enabled_) return;
  // Uses logger_, because the `logger` parameter was already moved from in the initializer list.
  // When disabled, the return above leaves counter_ and limiter_ null.
  counter_ = std::make_shared<RedisCounter>(std::move(deps.redis), logger_);
  bool trust = deps.trust_proxy_headers;
  limiter_ = std::make_shared<Limiter>(LimiterOptions{
      .request_limit = Limits::Get(0),
      .window = kWindow,
      .key = [trust](const server::Request& r) { return ClientAddress(r, trust); },
      .counter = counter_,
      .on_limited = RateLimitedHandler,
      .clock = deps.clock ? std::move(deps.clock) : std::make_shared<const SystemClock>(),
  });
}

server::Middleware Service::Middleware(Preset preset) const {
  if (!enabled_) return [](server::Handler next) { return next; };
  // Looked up once per Middleware call, not per request.
  int limit = Limits::Get(preset);
  // Copies the shared pointer instead of capturing `this`, so the handlers keep the limiter alive
  // even after the Service is gone.
  return [limiter = limiter_, limit](server::Handler next) -> server::Handler {
    return [limiter, limit, next = std::move(next)](server::ResponseWriter& w, server::Request& r) {
      // The limit must be in the context before Handle runs: the limiter is shared by all groups
      // and learns the group's limit from the request.
      r.ctx = WithRequestLimit(r.ctx, limit);
      limiter->Handle(w, r, next);
    };
  };
}

std::shared_ptr<Service> NewService(logutil::Logger logger, Deps deps) {
  return std::make_shared<Service>(std::move(logger), std::move(deps));
}

}  // namespace kolvarine::ratelimit
