/*
 * Turns a lock name into a 64-bit key and takes PostgreSQL's transaction-level advisory lock on
 * it, handing back a Lock tied to the caller's transaction.
 */
#include "internal/database/pg/pglock/pglock.h"

#include <openssl/sha.h>

namespace kolvarine::pglock {

int64_t LockKey(std::string_view name) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  uint64_t key = 0;
  // Earlier bytes move up each round, so digest[0] ends as the top byte.
  for (int i = 0; i < 8; ++i) key = (key << 8) | digest[i];
  return static_cast<int64_t>(key);
}

errutil::Result<Lock> AcquireBlockingLock(const context::Context& ctx, pg::Tx& tx,
                                          std::string_view name) {
  const int64_t key = LockKey(name);
  auto r = tx.Exec(ctx, "SELECT pg_advisory_xact_lock($1)", pg::Args::Positional({key}));
  if (!r) return errutil::Fail(errutil::Wrapf(r.error(), "acquiring advisory lock {}", key));
  return Lock(tx);
}

}  // namespace kolvarine::pglock
