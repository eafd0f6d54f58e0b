#ifndef KOLVARINE_INTERNAL_DATABASE_PG_PGLOCK_PGLOCK_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_PGLOCK_PGLOCK_H_

// Transaction-scoped advisory locks keyed by a name: two transactions locking the
// same name run one after the other.

#include <cstdint>
#include <string_view>

#include "internal/database/pg/pool.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pglock {

// The lock key of `name`: the first 8 bytes of its SHA-256, read big-endian as a
// signed 64-bit number.
int64_t LockKey(std::string_view name);

// A held lock: the transaction holding it. The transaction stays owned by the
// caller and must outlive the Lock.
class Lock {
 public:
  explicit Lock(pg::Tx& tx) : tx_(&tx) {}
  // Commits the transaction, which releases the lock.
  errutil::Status Release(const context::Context& ctx) { return tx_->Commit(ctx); }
  // Rolls the transaction back, which releases the lock too.
  errutil::Status Rollback(const context::Context& ctx) { return tx_->Rollback(ctx); }
  pg::Tx& Tx() { return *tx_; }

 private:
  pg::Tx* tx_;
};

// Takes the advisory lock of `name` in `tx`, waiting until it is granted or the
// context ends.
errutil::Result<Lock> AcquireBlockingLock(const context::Context& ctx, pg::Tx& tx,
                                          std::string_view name);

}  // namespace kolvarine::pglock

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_PGLOCK_PGLOCK_H_
