#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_

// The independent statements of one resolution, sent together: one round trip.

#include <span>
#include <vector>

#include "internal/database/pg/querier.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {
class Pool;
}

namespace kolvarine::permission {

// One result per statement, in order; a statement that fails leaves the others
// to run. When the pipeline as a whole fails (no connection, the connection
// lost, the context ended), every result is that failure.
std::vector<errutil::Result<pg::Rows>> RunLookups(const context::Context& ctx, pg::Pool& pool,
                                                  std::span<const pg::Statement> lookups);

}  // namespace kolvarine::permission

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_
