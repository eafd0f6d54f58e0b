#include "internal/bootstrap/db_report.h"

#include <fmt/format.h>

namespace kolvarine::bootstrap {
namespace {

ConnectionStatus Check(const context::Context& ctx, pg::Pool& pool, std::string name,
                       std::string_view context_text) {
  auto ping = pool.Ping(ctx);
  if (ping) return {std::move(name), true, std::nullopt};
  return {std::move(name), false, errutil::Wrap(ping.error(), context_text)};
}

void Print(const logutil::Logger& logger, const ConnectionStatus& status) {
  if (status.Ok) {
    logger.Info("Database connection established", {{"name", status.Name}});
  } else {
    logger.Error("Database connection failed",
                 {{"name", status.Name}, {"error", status.Err ? &*status.Err : nullptr}});
  }
}

}  // namespace

DBReport CheckDBConnection(const context::Context& ctx, pg::DB& db) {
  DBReport report;
  report.Primary = Check(ctx, db.Primary(), "primary", "primary database");
  for (size_t i = 0; i < db.ReplicaCount(); ++i) {
    std::string name = fmt::format("read-replica-{}", i);
    report.Replicas.push_back(Check(ctx, db.ReplicaAt(i), name, name));
  }
  return report;
}

void DBReport::PrintReport(const logutil::Logger& logger) const {
  Print(logger, Primary);
  for (const ConnectionStatus& r : Replicas) Print(logger, r);
}

}  // namespace kolvarine::bootstrap
