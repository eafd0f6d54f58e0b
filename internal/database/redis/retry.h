#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_RETRY_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_RETRY_H_

// Shared pieces of the clients' retry loops.

#include <vector>

#include "internal/database/redis/client.h"

namespace kolvarine::redis::internal {

// Waits before try number `attempt` (1 for the first retry); false when the
// context ended meanwhile.
bool Backoff(const context::Context& ctx, const RetryOptions& opts, int attempt);

// Whether a failed round trip may be repeated: the server cannot have run it,
// or running it twice is harmless.
bool MayResend(const errutil::Err& err, bool retry_safe);

// The replies of a MULTI ... EXEC round trip, turned into the commands'
// replies or the error that stopped the transaction.
errutil::Result<std::vector<Reply>> TransactionResult(std::vector<Reply> replies);

// Whether a MULTI ... EXEC round trip was refused as a whole for a reason that
// may pass (a queued command hit MOVED, READONLY, TRYAGAIN, ...): then nothing ran.
bool TransactionRefusedTransiently(const std::vector<Reply>& replies);

std::vector<Args> WrapInMulti(const std::vector<Args>& commands);

errutil::Err ClosedError();

}  // namespace kolvarine::redis::internal

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_RETRY_H_
