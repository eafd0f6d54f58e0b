#ifndef KOLVARINE_INTERNAL_BOOTSTRAP_OPEN_DB_H_
#define KOLVARINE_INTERNAL_BOOTSTRAP_OPEN_DB_H_

// The database steps of start-up in one call:
//
//   auto db = bootstrap::OpenDatabase(ctx, cfg, logger);
//   if (!db) return Fail(db.error());   // already logged; nothing is left open
//   ...
//   (*db)->Close();                      // last, after everything that uses it

#include <memory>

#include "internal/config/config.h"
#include "internal/database/pg/db.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::bootstrap {

// Opens the primary and each read replica from DB_CONNECTION_URI, DB_ROOT_CERT and
// DB_READ_REPLICAS (pg::NewPostgresDBFromConfig). A failure is logged at ERROR as
// "failed to initialize database" with `error` and returned, with every pool opened
// so far closed. On success the connectivity report is logged (CheckDBConnection).
errutil::Result<std::unique_ptr<pg::DB>> OpenDatabase(const context::Context& ctx,
                                                      const config::Config& cfg,
                                                      const logutil::Logger& logger);

}  // namespace kolvarine::bootstrap

#endif  // KOLVARINE_INTERNAL_BOOTSTRAP_OPEN_DB_H_
