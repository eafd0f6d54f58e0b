#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_OPEN_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_OPEN_H_

// The Redis steps of the process start and stop, with their log lines.
//
//   auto rdb = redis::Open(cfg, logger);        // start-up, after the database report
//   if (!rdb) { /* close what is open */ return Fail(rdb.error()); }
//   ...
//   redis::CloseAtShutdown(ctx, **rdb);         // after the queue, before the database

#include <memory>

#include "internal/config/config.h"
#include "internal/database/redis/client.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::redis {

// NewClientFromEnvConfig; a failure is logged at ERROR as "failed to initialize
// redis" with the attribute `error` and returned. No connection is made yet:
// the first command dials.
errutil::Result<std::shared_ptr<Client>> Open(const config::Config& cfg,
                                              const logutil::Logger& logger);

// Closes the client; a failure is logged at ERROR as "closing redis" with
// `error` (through DeferErr) and the stop goes on.
void CloseAtShutdown(const context::Context& ctx, Client& client);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_OPEN_H_
