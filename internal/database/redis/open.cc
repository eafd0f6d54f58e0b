/*
 * Adds logging around building and closing the client; Open also hands the failure to its caller,
 * while CloseAtShutdown returns nothing.
 */
#include "internal/database/redis/open.h"

#include "internal/database/redis/from_config.h"
#include "internal/libs/errutil/defer_err.h"

namespace kolvarine::redis {

errutil::Result<std::shared_ptr<Client>> Open(const config::Config& cfg,
                                              const logutil::Logger& logger) {
  auto client = NewClientFromEnvConfig(cfg);
  // A caller that logs the returned error again would report it twice.
  if (!client) logger.Error("failed to initialize redis", {{"error", client.error()}});
  return client;
}

void CloseAtShutdown(const context::Context& ctx, Client& client) {
  errutil::DeferErr(
      ctx, [&client] { return client.Close(); }, "closing redis");
}

}  // namespace kolvarine::redis
