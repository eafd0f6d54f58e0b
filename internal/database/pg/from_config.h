#ifndef KOLVARINE_INTERNAL_DATABASE_PG_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_FROM_CONFIG_H_

// Opening the database from the process configuration. Start-up does:
//
//   auto db = pg::NewPostgresDBFromConfig(ctx, cfg);
//   if (!db) { logger.Error("failed to initialize database", {{"error", db.error()}}); ... }
//   bootstrap::CheckDBConnection(ctx, **db).PrintReport(logger);  // never fails
//   ...
//   (*db)->Close();  // last, after everything that uses it
//
// Reads go to (*db)->Replica(), writes and transactions to (*db)->Primary().

#include <memory>

#include "internal/config/config.h"
#include "internal/database/pg/db.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {

// DB_CONNECTION_URI, DB_ROOT_CERT and the parsed DB_READ_REPLICAS; when the URI is
// empty, DB_HOST, DB_PORT, DB_USER, DB_PASSWORD and DB_NAME.
Settings SettingsFromConfig(const config::Config& cfg);

errutil::Result<std::unique_ptr<DB>> NewPostgresDBFromConfig(const context::Context& ctx,
                                                             const config::Config& cfg);

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_FROM_CONFIG_H_
