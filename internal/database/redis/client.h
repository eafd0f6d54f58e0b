#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_CLIENT_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_CLIENT_H_

// The Redis client: commands in (argv), replies out, over one server, a
// cluster, or the master that a set of sentinels names. Safe to use from many
// threads; each call blocks until it is answered, the context ends, or the
// retries are used up.
//
// Retries: a command is tried again (up to max_retries times, with backoff)
// when the server could not have run it (no connection, MOVED/ASK, TRYAGAIN,
// READONLY after a failover), and after a broken connection only when running
// it twice is harmless. INCRBY, XADD, EXEC, scripts and the like are never
// resent once they may have reached the server.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/redis/conn.h"
#include "internal/database/redis/reply.h"
#include "internal/database/redis/secret.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::redis {

// A transaction on its way: sent by Client::StartTransaction, its outcome
// taken by Wait.
class PendingTransaction {
 public:
  virtual ~PendingTransaction() = default;
  // The outcome as Transaction gives it. Waits for the replies (within `ctx`
  // and the I/O time-out), and runs the transaction again, as Transaction
  // would, when the server refused it without running it. At most once; any
  // thread, while the client lives.
  virtual errutil::Result<std::vector<Reply>> Wait(const context::Context& ctx) = 0;
};

class Client {
 public:
  virtual ~Client() = default;

  // One command. An error reply comes back as a ServerError with the server's text.
  virtual errutil::Result<Reply> Do(const context::Context& ctx, const Args& args) = 0;
  // Several commands sent together; one reply per command, in order, error
  // replies as values.
  virtual errutil::Result<std::vector<Reply>> Pipeline(const context::Context& ctx,
                                                       const std::vector<Args>& commands) = 0;
  // MULTI, the commands, EXEC: the commands' replies when the transaction ran,
  // else the error that stopped it (nothing ran then). In a cluster all keys
  // must share one hash slot.
  virtual errutil::Result<std::vector<Reply>> Transaction(const context::Context& ctx,
                                                          const std::vector<Args>& commands) = 0;
  // Independent transactions, each as Transaction would run it, sent together:
  // one round trip per server (a cluster's transactions grouped by the master of
  // their slot). One outcome per transaction, in order; a transaction the
  // server refused without running it (MOVED, TRYAGAIN, READONLY, ...) is run
  // again alone, and one that may have run is never sent again. This default
  // runs them one after the other.
  virtual std::vector<errutil::Result<std::vector<Reply>>> Transactions(
      const context::Context& ctx, const std::vector<std::vector<Args>>& transactions) {
    std::vector<errutil::Result<std::vector<Reply>>> out;
    out.reserve(transactions.size());
    for (const auto& t : transactions) out.push_back(Transaction(ctx, t));
    return out;
  }
  // Sends a transaction as Transaction would, without waiting for its
  // outcome, so that the caller can go on meanwhile; `ctx` bounds the sending.
  // The transaction goes over a shared connection where it may (see
  // ClientOptions::shared_per_node); else it runs when Wait is called. This
  // default runs it at once.
  virtual std::unique_ptr<PendingTransaction> StartTransaction(const context::Context& ctx,
                                                               std::vector<Args> commands);
  // Drops every connection; later calls fail.
  virtual errutil::Status Close() = 0;
};

struct RetryOptions {
  int max_retries = 3;
  std::chrono::milliseconds min_backoff{8};
  std::chrono::milliseconds max_backoff{512};
};

struct ClientOptions {
  ConnOptions conn;  // credentials, database, TLS and time-outs of every connection
  RetryOptions retry;
  size_t max_idle_per_node = 16;
  // Commands that neither block nor change the connection's state (see
  // IsShareable) go over this many connections per server, each shared by
  // many threads, so that concurrent callers' commands reach the server
  // together (one batch out per connection at a time: fewer connections make
  // fuller batches, more of them shorter waits). Zero: every command takes a
  // connection of its own. Plain TCP only.
  size_t shared_per_node = 4;
};

// A client of the one server at `addr` ("host:port").
errutil::Result<std::unique_ptr<Client>> NewClient(std::string addr, ClientOptions opts);

struct ClusterOptions {
  std::vector<std::string> addrs;  // seed nodes; the rest is learnt from them
  ClientOptions client;
};
errutil::Result<std::unique_ptr<Client>> NewClusterClient(ClusterOptions opts);

struct FailoverOptions {
  std::string master_name;
  std::vector<std::string> sentinel_addrs;
  std::string sentinel_username;
  Secret sentinel_password;
  ClientOptions client;  // for the master; TLS applies to the sentinels too
};
errutil::Result<std::unique_ptr<Client>> NewFailoverClient(FailoverOptions opts);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_CLIENT_H_
