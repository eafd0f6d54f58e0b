#ifndef KOLVARINE_INTERNAL_QUEUE_SCRIPTS_H_
#define KOLVARINE_INTERNAL_QUEUE_SCRIPTS_H_

// The Lua scripts that change more than one key of the queue at once, so that a
// task is always in exactly one place (stream, pending list, a sorted set), and
// how they are run: EVALSHA, and EVAL when the server (or, on a cluster, the
// node) does not know the script yet.

#include <string>
#include <string_view>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::queue {

class Script {
 public:
  explicit Script(std::string_view source);

  // Runs the script with `keys` (all in one hash slot) and `args`.
  errutil::Result<redis::Reply> Run(redis::Client& client, const context::Context& ctx,
                                    const std::vector<std::string>& keys,
                                    const std::vector<std::string>& args) const;

  const std::string& sha1() const { return sha1_; }
  const std::string& source() const { return source_; }

 private:
  std::string source_;
  std::string sha1_;
};

namespace scripts {

// KEYS: stream, scheduled, [unique lock]
// ARGV: message, run-at (Unix ms, or "0" for now), task id, unique duration (ms)
// 1 when enqueued, 0 when the unique lock is held by another task.
const Script& Enqueue();

// The end of an attempt: the entry leaves the pending list and the stream, and
// the message goes to a sorted set (completed, retry or archived) when one is
// given. 0 when the entry was no longer pending (another worker took it over).
// KEYS: stream, sorted set, [unique lock to release]
// ARGV: entry id, message, score (0: the message is not kept), keep at most
//       (0: no limit), drop scores below (0: none), task id
const Script& Finish();

// Hands back every entry pending for a consumer, then removes the consumer from
// the group. The number of entries put back.
// KEYS: stream
// ARGV: consumer
const Script& ReleaseConsumer();

// Moves up to `limit` messages whose time has come from a sorted set
// (scheduled, retry) to the stream. The number moved.
// KEYS: stream, sorted set
// ARGV: now (Unix ms), limit
const Script& Forward();

}  // namespace scripts

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_SCRIPTS_H_
