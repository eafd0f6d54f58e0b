/*
 * Runs the statements through one pool pipeline and, if that fails as a whole, repeats its error
 * once per statement, so callers can still match results to statements by index.
 */
#include "internal/services/permission/lookups.h"

#include "internal/database/pg/pool.h"

namespace kolvarine::permission {

std::vector<errutil::Result<pg::Rows>> RunLookups(const context::Context& ctx, pg::Pool& pool,
                                                  std::span<const pg::Statement> lookups) {
  auto results = pool.Pipeline(ctx, lookups);
  if (results) return std::move(*results);
  return std::vector<errutil::Result<pg::Rows>>(lookups.size(), errutil::Fail(results.error()));
}

}  // namespace kolvarine::permission
