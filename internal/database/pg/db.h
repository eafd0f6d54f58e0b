#ifndef KOLVARINE_INTERNAL_DATABASE_PG_DB_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_DB_H_

#include <memory>
#include <string_view>
#include <vector>

#include "internal/database/pg/pool.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {

// The database handle: the primary pool (writes, transactions and the reads inside
// them) and the read-replica pools (plain reads).
class DB {
 public:
  DB(std::unique_ptr<Pool> primary, std::vector<std::unique_ptr<Pool>> replicas)
      : primary_(std::move(primary)), replicas_(std::move(replicas)) {}

  // Closes the primary, then the replicas in order.
  void Close();
  Pool& Primary() { return *primary_; }
  // A replica chosen uniformly at random, or the primary when there is none.
  Pool& Replica();
  size_t ReplicaCount() const { return replicas_.size(); }
  // The i-th replica in configured order.
  Pool& ReplicaAt(size_t i) { return *replicas_.at(i); }

 private:
  std::unique_ptr<Pool> primary_;
  std::vector<std::unique_ptr<Pool>> replicas_;
};

// Opens one pool: builds the settings (BuildPoolOptions), then pings the server.
errutil::Result<std::unique_ptr<Pool>> OpenPool(const context::Context& ctx, std::string_view uri,
                                                std::string_view root_cert,
                                                const Settings& settings);

// Opens the primary ("primary db: ...") and then each replica, with its own root
// certificate or else the primary's ("read replica <i>: ..."). A failure closes
// every pool opened so far.
errutil::Result<std::unique_ptr<DB>> NewPostgresDB(const context::Context& ctx,
                                                   const Settings& settings);

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_DB_H_
