#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_

// The statements of one resolution, run together on one connection.

#include <span>
#include <string_view>
#include <vector>

#include "internal/database/pg/params.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {
class Pool;
}

namespace kolvarine::permission {

struct Lookup {
  std::string_view sql;
  pg::Args args;
};

// One result per statement, in order; a statement that fails leaves the others
// to run. When no connection can be had, every result is that failure.
std::vector<errutil::Result<pg::Rows>> RunLookups(const context::Context& ctx, pg::Pool& pool,
                                                  std::span<const Lookup> lookups);

}  // namespace kolvarine::permission

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_LOOKUPS_H_
