#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_COMMANDS_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_COMMANDS_H_

// What the client needs to know about commands: which may be sent again after
// a failure that hid whether they ran, where their keys are, and which server
// errors mean "not run, try again elsewhere or later".

#include <string>
#include <string_view>
#include <vector>

#include "internal/database/redis/reply.h"

namespace kolvarine::redis {

// The command name in upper case.
std::string CommandName(const Args& args);

// Whether running `args` twice has the same effect and answer as running it
// once, so it may be resent when a connection failed after the request left.
// Counters, stream appends, list pushes, scripts, conditional SETs and EXEC
// are not.
bool IsRetrySafe(const Args& args);

// Whether one round trip of `commands` may go over a connection that other
// threads use at the same time: none of them blocks (BLPOP, XREAD BLOCK, WAIT)
// or leaves state on the connection for later commands (SELECT, WATCH,
// SUBSCRIBE, CLIENT ...). Transactions may, when each is whole: MULTI, then
// shareable commands, then EXEC; whatever way the server ends one (EXEC or
// EXECABORT), the connection is out of it before the next command.
bool IsShareable(const std::vector<Args>& commands);

// The positions in `args` that hold keys, for the commands the client knows;
// empty for others (and for commands without keys).
std::vector<size_t> KeyPositions(const Args& args);

// How a multi-key command may be split into one command per hash slot and the
// answers joined back.
enum class SplitKind { kNone, kSumIntegers, kJoinArrays, kAllOK };
SplitKind SplitKindOf(const Args& args);

struct Redirect {
  enum class Kind { kNone, kMoved, kAsk } kind = Kind::kNone;
  int slot = -1;
  std::string addr;
};
// Parses "MOVED 3999 127.0.0.1:6381" / "ASK 3999 127.0.0.1:6381".
Redirect ParseRedirect(const Reply& reply);

// Server errors for a command the server did not run and that may succeed when
// tried again: TRYAGAIN, CLUSTERDOWN, LOADING, MASTERDOWN, READONLY.
bool IsTransientServerError(const Reply& reply);
// READONLY or MASTERDOWN: the server is not (or no longer) the writable master.
bool IsNotMasterError(const Reply& reply);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_COMMANDS_H_
