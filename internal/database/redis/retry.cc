/*
 * Decides whether and when a failed round trip is repeated, and reads the outcome of a
 * transaction. WrapInMulti's batch is answered by one reply for MULTI, one for each queued command
 * and EXEC's last, and both transaction functions rely on that order.
 */
#include "internal/database/redis/retry.h"

#include <algorithm>

#include "internal/database/redis/commands.h"

namespace kolvarine::redis::internal {

using errutil::Err;
using errutil::Fail;
using errutil::Result;

bool Backoff(const context::Context& ctx, const RetryOptions& opts, int attempt) {
  // Doubles per attempt: a min_backoff of 8 ms gives 8, 16, 32 ms up to max_backoff. Capping the
  // exponent at 16 keeps the shift within int; attempt must be at least 1, as a negative shift is
  // undefined.
  std::chrono::milliseconds wait = opts.min_backoff * (1 << std::min(attempt - 1, 16));
  wait = std::min(wait, opts.max_backoff);
  ctx.WaitFor(wait);
  return !ctx.Done();
}

bool MayResend(const Err& err, bool retry_safe) {
  const auto* net = err.As<NetError>();
  // An error answered by the server is no NetError, so it gives false even when retry_safe is set.
  return net != nullptr && (!net->maybe_applied() || retry_safe);
}

std::vector<Args> WrapInMulti(const std::vector<Args>& commands) {
  std::vector<Args> out;
  out.reserve(commands.size() + 2);
  out.push_back({"MULTI"});
  out.insert(out.end(), commands.begin(), commands.end());
  out.push_back({"EXEC"});
  return out;
}

bool TransactionRefusedTransiently(const std::vector<Reply>& replies) {
  if (replies.empty() || !replies.back().IsError()) return false;
  return std::any_of(replies.begin(), replies.end() - 1, [](const Reply& r) {
    return IsTransientServerError(r) || ParseRedirect(r).kind != Redirect::Kind::kNone;
  });
}

Result<std::vector<Reply>> TransactionResult(std::vector<Reply> replies) {
  if (replies.size() < 2) return Fail(Err("redis: transaction: short reply"));
  Reply& exec = replies.back();
  // Errors of single commands stay inside the elements, for the caller to check.
  if (exec.kind == Reply::Kind::kArray) return std::move(exec.elements);
  if (exec.IsNil()) return Fail(Err("redis: transaction aborted"));
  // EXECABORT: the reason is the first refused command.
  for (size_t i = 0; i + 1 < replies.size(); ++i) {
    if (replies[i].IsError()) return Fail(MakeServerError(replies[i].str));
  }
  return Fail(MakeServerError(exec.IsError() ? exec.str : "ERR transaction failed"));
}

Err ClosedError() { return Err("redis: client is closed"); }

}  // namespace kolvarine::redis::internal
