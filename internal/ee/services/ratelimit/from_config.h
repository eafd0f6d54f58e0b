#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_FROM_CONFIG_H_

// The rate limiter of the process, built from the configuration.

#include <memory>

#include "internal/config/config.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::ratelimit {

// On only when RATE_LIMIT_ENABLED is true and NODE_ENV is "production"; client
// addresses from the proxy headers only when TRUST_PROXY_HEADERS is true.
inline std::shared_ptr<Service> NewServiceFromConfig(const logutil::Logger& logger,
                                                     const config::Config& cfg,
                                                     std::shared_ptr<redis::Client> client) {
  return NewService(logger, {.redis = std::move(client),
                             .enabled = cfg.RATE_LIMIT_ENABLED && cfg.IsProductionMode,
                             .trust_proxy_headers = cfg.TRUST_PROXY_HEADERS,
                             .clock = nullptr});
}

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_FROM_CONFIG_H_
