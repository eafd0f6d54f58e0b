#include "internal/services/permission/lookups.h"

#include "internal/database/pg/pool.h"

namespace kolvarine::permission {

std::vector<errutil::Result<pg::Rows>> RunLookups(const context::Context& ctx, pg::Pool& pool,
                                                  std::span<const Lookup> lookups) {
  std::vector<errutil::Result<pg::Rows>> results;
  results.reserve(lookups.size());
  auto conn = pool.Acquire(ctx);
  for (const Lookup& lookup : lookups) {
    if (!conn) {
      results.emplace_back(errutil::Fail(conn.error()));
      continue;
    }
    results.push_back(conn->Query(ctx, lookup.sql, lookup.args));
  }
  return results;
}

}  // namespace kolvarine::permission
