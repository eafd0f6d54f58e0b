#ifndef KOLVARINE_INTERNAL_DATABASE_PG_POOL_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_POOL_H_

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/database/pg/conn.h"
#include "internal/database/pg/querier.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {

namespace internal {
struct PoolState;
}

struct PoolOptions {
  ConnParams conn;
  // Connections open at most at once; none is opened before it is needed.
  int max_conns = 10;
  // Kept alive as long as the pool: files the connections read (the root
  // certificate written for libpq).
  std::shared_ptr<const void> keep_alive;
};

// A connection taken from a pool; it goes back when this handle is destroyed
// (or is closed, when it cannot be reused).
class PooledConn final : public Querier {
 public:
  PooledConn(PooledConn&&) noexcept = default;
  PooledConn& operator=(PooledConn&&) noexcept;
  ~PooledConn() override;

  Conn& conn() { return *conn_; }

 protected:
  errutil::Result<QueryResult> Run(const context::Context& ctx, std::string_view sql,
                                   const Args& args) override;

 private:
  friend class Pool;
  PooledConn(std::shared_ptr<internal::PoolState> pool, std::unique_ptr<Conn> conn)
      : pool_(std::move(pool)), conn_(std::move(conn)) {}
  void Return();

  std::shared_ptr<internal::PoolState> pool_;
  std::unique_ptr<Conn> conn_;
};

// A transaction on one pooled connection. Destroying it without Commit rolls it
// back.
class Tx final : public Querier {
 public:
  Tx(Tx&& other) noexcept : conn_(std::move(other.conn_)) { other.conn_.reset(); }
  Tx& operator=(Tx&& other) noexcept;
  ~Tx() override;

  errutil::Status Commit(const context::Context& ctx);
  errutil::Status Rollback(const context::Context& ctx);
  // Whether Commit or Rollback has ended the transaction.
  bool done() const { return !conn_.has_value(); }

 protected:
  errutil::Result<QueryResult> Run(const context::Context& ctx, std::string_view sql,
                                   const Args& args) override;

 private:
  friend class Pool;
  explicit Tx(PooledConn conn) : conn_(std::move(conn)) {}
  errutil::Status End(const context::Context& ctx, std::string_view sql);

  std::optional<PooledConn> conn_;
};

// A pool of at most PoolOptions::max_conns connections. Safe for concurrent use.
class Pool final : public Querier {
 public:
  // Makes the pool; connects only on first use.
  explicit Pool(PoolOptions options);
  ~Pool() override;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Takes an idle connection or opens one; when all are in use, waits until the
  // context ends. Waiters are served in the order they came, each handed the
  // returned connection (or its slot) directly.
  errutil::Result<PooledConn> Acquire(const context::Context& ctx);
  errutil::Result<Tx> Begin(const context::Context& ctx);
  // Runs `fn` in a transaction: commits when it succeeds, rolls back otherwise.
  errutil::Status WithTx(const context::Context& ctx,
                         const std::function<errutil::Status(Tx&)>& fn);
  errutil::Status Ping(const context::Context& ctx);
  // Runs `statements` as one pipeline on one connection (Conn::RunPipeline): one
  // round trip and one transaction when none fails.
  errutil::Result<std::vector<errutil::Result<Rows>>> Pipeline(
      const context::Context& ctx, std::span<const Statement> statements);
  // Closes the idle connections; connections in use close when they come back.
  void Close();

  int max_conns() const;
  // Connections open now (idle or in use).
  int OpenConns() const;
  // Acquire calls waiting now for a connection.
  int Waiting() const;

 protected:
  errutil::Result<QueryResult> Run(const context::Context& ctx, std::string_view sql,
                                   const Args& args) override;

 private:
  std::shared_ptr<internal::PoolState> state_;
};

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_POOL_H_
