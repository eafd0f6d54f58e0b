#include "internal/bootstrap/open_db.h"

#include "internal/bootstrap/db_report.h"
#include "internal/database/pg/from_config.h"

namespace kolvarine::bootstrap {

errutil::Result<std::unique_ptr<pg::DB>> OpenDatabase(const context::Context& ctx,
                                                      const config::Config& cfg,
                                                      const logutil::Logger& logger) {
  auto db = pg::NewPostgresDBFromConfig(ctx, cfg);
  if (!db) {
    logger.Error("failed to initialize database", {{"error", db.error()}});
    return errutil::Fail(db.error());
  }
  CheckDBConnection(ctx, **db).PrintReport(logger);
  return db;
}

}  // namespace kolvarine::bootstrap
