#ifndef KOLVARINE_INTERNAL_BOOTSTRAP_DB_REPORT_H_
#define KOLVARINE_INTERNAL_BOOTSTRAP_DB_REPORT_H_

// The database connectivity report of start-up: one ping of the primary and of each
// read replica, logged once. The report never stops start-up. After opening the
// database, start-up does:
//
//   auto db = pg::NewPostgresDBFromConfig(ctx, cfg);
//   if (!db) { logger.Error("failed to initialize database", {{"error", db.error()}}); ... }
//   bootstrap::CheckDBConnection(ctx, **db).PrintReport(logger);

#include <optional>
#include <string>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::bootstrap {

struct ConnectionStatus {
  std::string Name;  // "primary", "read-replica-0", ...
  bool Ok = false;
  std::optional<errutil::Err> Err;  // set when !Ok
};

struct DBReport {
  ConnectionStatus Primary;
  std::vector<ConnectionStatus> Replicas;  // in configured order

  // The primary first, then the replicas: INFO "Database connection established"
  // with `name`, or ERROR "Database connection failed" with `name` and `error`.
  void PrintReport(const logutil::Logger& logger) const;
};

// Pings the primary ("primary database: <cause>" on failure), then each replica once
// in configured order ("read-replica-<i>: <cause>").
DBReport CheckDBConnection(const context::Context& ctx, pg::DB& db);

}  // namespace kolvarine::bootstrap

#endif  // KOLVARINE_INTERNAL_BOOTSTRAP_DB_REPORT_H_
