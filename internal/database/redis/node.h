#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_

// The connections to one server. Commands that neither block nor change the
// connection's state go over a few connections shared by every thread (plain
// TCP only), so that concurrent callers' commands reach the server together; the
// others each take a connection of their own: idle ones are kept for reuse, a
// connection the server closed or a call broke is dropped on return.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/redis/conn.h"
#include "internal/database/redis/shared_conn.h"

namespace kolvarine::redis {

class Node {
 public:
  // `shared` connections are shared by callers in turn; TLS never shares.
  Node(std::string addr, ConnOptions opts, size_t max_idle, size_t shared = 0);

  // Sends `commands` and reads their replies, as Conn::RoundTrip, on the shared
  // connection when IsShareable allows it, else on a connection of its own.
  // Dial failures are returned as they are. Any thread.
  errutil::Result<std::vector<Reply>> RoundTrip(const context::Context& ctx,
                                                const std::vector<Args>& commands);

  // Sends `commands` on the shared connection, as SharedConn::Submit, when
  // IsShareable allows it and a shared connection is at hand; else nothing is
  // sent and the result is empty. Any thread.
  std::optional<SharedConn::Submitted> Submit(const context::Context& ctx,
                                              const std::vector<Args>& commands);

  // An idle usable connection, or a new one.
  errutil::Result<std::unique_ptr<Conn>> Get(const context::Context& ctx);
  void Put(std::unique_ptr<Conn> conn);
  // Drops every idle connection and breaks the shared ones; later calls dial again.
  void Clear();

  const std::string& addr() const { return addr_; }

 private:
  // The next shared connection in turn, dialled if there is none or it broke.
  errutil::Result<std::shared_ptr<SharedConn>> Shared(const context::Context& ctx);
  // Shared connection `i` as it is now (null before the first dial).
  std::shared_ptr<SharedConn> SharedAt(size_t i);

  const std::string addr_;
  const ConnOptions opts_;
  const size_t max_idle_;
  std::mutex mu_;
  std::vector<std::unique_ptr<Conn>> idle_;          // guarded by mu_
  std::vector<std::shared_ptr<SharedConn>> shared_;  // fixed size; guarded by mu_
  std::atomic<size_t> turn_{0};
  // Held while a shared connection is dialled, so that one dial replaces it.
  std::timed_mutex dial_mu_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_NODE_H_
