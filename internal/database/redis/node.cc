/*
 * Sends a batch either over one of the shared slots or over a connection borrowed from idle_ for
 * one round trip. mu_ guards both containers but is not held during a dial or a Usable check;
 * dial_mu_ serialises shared dials and is taken before mu_.
 */
#include "internal/database/redis/node.h"

#include "internal/database/redis/commands.h"

namespace kolvarine::redis {

// shared_ is sized from opts_ because the parameter has been moved from by then, so opts_ must
// stay declared before it. The slots start null and their number stays fixed, which is why callers
// may read the size without mu_.
Node::Node(std::string addr, ConnOptions opts, size_t max_idle, size_t shared)
    : addr_(std::move(addr)),
      opts_(std::move(opts)),
      max_idle_(max_idle),
      shared_(opts_.tls.enabled ? 0 : shared) {}

errutil::Result<std::vector<Reply>> Node::RoundTrip(const context::Context& ctx,
                                                    const std::vector<Args>& commands) {
  if (!shared_.empty() && IsShareable(commands)) {
    auto shared = Shared(ctx);
    if (!shared) return errutil::Fail(shared.error());
    return (*shared)->RoundTrip(ctx, commands);
  }
  auto conn = Get(ctx);
  if (!conn) return errutil::Fail(conn.error());
  auto replies = (*conn)->RoundTrip(ctx, commands);
  Put(std::move(*conn));
  return replies;
}

std::optional<SharedConn::Submitted> Node::Submit(const context::Context& ctx,
                                                  const std::vector<Args>& commands) {
  if (shared_.empty() || !IsShareable(commands)) return std::nullopt;
  auto shared = Shared(ctx);
  // The dial error is dropped here: the caller sees the same empty result as for commands that
  // cannot be shared.
  if (!shared) return std::nullopt;
  auto submitted = (*shared)->Submit(commands);
  if (!submitted) return std::nullopt;
  return std::move(*submitted);
}

errutil::Result<std::shared_ptr<SharedConn>> Node::Shared(const context::Context& ctx) {
  // With 3 slots, turns 0 to 4 pick slots 0, 1, 2, 0, 1. Callers must have checked that shared_ is
  // not empty, or the modulo divides by zero.
  const size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % shared_.size();
  // Usable may look at the socket: not while others wait for mu_.
  if (auto current = SharedAt(i); current && current->Usable()) return current;
  std::unique_lock dialing(dial_mu_, std::defer_lock);
  if (auto deadline = ctx.Deadline()) {
    if (!dialing.try_lock_until(*deadline)) {
      // The false marks the commands as not sent, so MayResend lets even an unsafe one be
      // repeated.
      return errutil::Fail(
          MakeNetError(errutil::Errorf("redis: dial {}: {}", addr_, ctx.ErrText()).Text(), false));
    }
  } else {
    dialing.lock();
  }
  // Another caller may have dialled meanwhile.
  if (auto current = SharedAt(i); current && current->Usable()) return current;
  auto conn = SharedConn::Dial(ctx, addr_, opts_);
  if (!conn) return errutil::Fail(conn.error());
  std::lock_guard lock(mu_);
  shared_[i] = *conn;
  return shared_[i];
}

std::shared_ptr<SharedConn> Node::SharedAt(size_t i) {
  std::lock_guard lock(mu_);
  return shared_[i];
}

errutil::Result<std::unique_ptr<Conn>> Node::Get(const context::Context& ctx) {
  for (;;) {
    std::unique_ptr<Conn> conn;
    {
      std::lock_guard lock(mu_);
      if (idle_.empty()) break;
      // The most recently returned connection goes first; unusable ones are destroyed on the way
      // until the pool is empty.
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
    if (conn->Usable()) return conn;
  }
  return Conn::Dial(ctx, addr_, opts_);
}

void Node::Put(std::unique_ptr<Conn> conn) {
  if (conn == nullptr || !conn->Usable()) return;
  std::lock_guard lock(mu_);
  if (idle_.size() < max_idle_) idle_.push_back(std::move(conn));
}

void Node::Clear() {
  std::vector<std::unique_ptr<Conn>> drop;
  std::vector<std::shared_ptr<SharedConn>> shared;
  {
    std::lock_guard lock(mu_);
    drop.swap(idle_);
    // A moved-from shared_ptr is null, so the slot remains and the next Shared call that picks it
    // dials.
    for (auto& s : shared_) shared.push_back(std::move(s));
  }
  // Callers still on them fail now; the last of each ends its threads.
  for (auto& s : shared) {
    if (s) s->Close();
  }
}

}  // namespace kolvarine::redis
