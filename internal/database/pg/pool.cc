#include "internal/database/pg/pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kolvarine::pg {
namespace internal {

struct PoolState {
  explicit PoolState(PoolOptions o) : options(std::move(o)) {}
  PoolOptions options;
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<std::unique_ptr<Conn>> idle;
  int open = 0;  // idle + in use + being opened
  bool closed = false;
};

}  // namespace internal

namespace {
using context::Clock;
// How often a waiter without deadline looks at its context for cancellation.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);
}  // namespace

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    Return();
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
  }
  return *this;
}

PooledConn::~PooledConn() { Return(); }

void PooledConn::Return() {
  if (!conn_ || !pool_) return;
  std::unique_ptr<Conn> doomed;  // closed outside the lock
  {
    std::lock_guard<std::mutex> lock(pool_->mu);
    if (pool_->closed || !conn_->Reusable()) {
      doomed = std::move(conn_);
      --pool_->open;
    } else {
      pool_->idle.push_back(std::move(conn_));
    }
  }
  pool_->cv.notify_one();
}

errutil::Result<QueryResult> PooledConn::Run(const context::Context& ctx, std::string_view sql,
                                             const Args& args) {
  return conn_->Run(ctx, sql, args);
}

Tx& Tx::operator=(Tx&& other) noexcept {
  if (this != &other) {
    if (conn_) (void)Rollback(context::Context::Background());
    conn_ = std::move(other.conn_);
    other.conn_.reset();
  }
  return *this;
}

Tx::~Tx() {
  if (conn_) {
    // Best effort: a connection whose rollback fails is not reused.
    (void)End(context::WithTimeout(context::Context::Background(), std::chrono::seconds(5)).first,
              "ROLLBACK");
  }
}

errutil::Status Tx::End(const context::Context& ctx, std::string_view sql) {
  if (!conn_) return errutil::Fail(errutil::Err("transaction already ended"));
  PooledConn conn = std::move(*conn_);
  conn_.reset();
  return conn.conn().ExecScript(ctx, sql);
}

errutil::Status Tx::Commit(const context::Context& ctx) {
  const bool aborted = conn_ && conn_->conn().InFailedTransaction();
  auto status = End(ctx, "COMMIT");
  if (!status) return errutil::Fail(errutil::Wrap(status.error(), "commit"));
  // The server ends an aborted transaction with a rollback and no error.
  if (aborted) return errutil::Fail(errutil::Err("commit: transaction was rolled back"));
  return {};
}

errutil::Status Tx::Rollback(const context::Context& ctx) {
  auto status = End(ctx, "ROLLBACK");
  if (!status) return errutil::Fail(errutil::Wrap(status.error(), "rollback"));
  return {};
}

errutil::Result<QueryResult> Tx::Run(const context::Context& ctx, std::string_view sql,
                                     const Args& args) {
  if (!conn_) return errutil::Fail(errutil::Err("transaction already ended"));
  return conn_->conn().Run(ctx, sql, args);
}

Pool::Pool(PoolOptions options)
    : state_(std::make_shared<internal::PoolState>(std::move(options))) {
  state_->options.max_conns = std::max(1, state_->options.max_conns);
}

Pool::~Pool() { Close(); }

int Pool::max_conns() const { return state_->options.max_conns; }

int Pool::OpenConns() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->open;
}

void Pool::Close() {
  std::deque<std::unique_ptr<Conn>> idle;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    idle.swap(state_->idle);
    state_->open -= static_cast<int>(idle.size());
  }
  state_->cv.notify_all();
}

errutil::Result<PooledConn> Pool::Acquire(const context::Context& ctx) {
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    while (true) {
      if (state_->closed) return errutil::Fail(errutil::Err("pool closed"));
      if (ctx.Done()) return errutil::Fail(errutil::Err(ctx.ErrText()));
      if (!state_->idle.empty()) {
        std::unique_ptr<Conn> conn = std::move(state_->idle.front());
        state_->idle.pop_front();
        // A connection the server ended while it was idle (a restart) is
        // replaced, so that no request fails on it once the server is back.
        lock.unlock();
        if (conn->StillOpen()) return PooledConn(state_, std::move(conn));
        conn.reset();
        lock.lock();
        --state_->open;
        continue;
      }
      if (state_->open < state_->options.max_conns) break;
      auto until = Clock::now() + kWaitSlice;
      if (auto d = ctx.Deadline(); d && *d < until) until = *d;
      state_->cv.wait_until(lock, until);
    }
    ++state_->open;  // a slot for the connection opened below
  }
  auto conn = Conn::Connect(ctx, state_->options.conn);
  if (!conn) {
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      --state_->open;
    }
    state_->cv.notify_one();
    return errutil::Fail(conn.error());
  }
  return PooledConn(state_, std::move(*conn));
}

errutil::Result<Tx> Pool::Begin(const context::Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return errutil::Fail(conn.error());
  auto begun = conn->conn().ExecScript(ctx, "BEGIN");
  if (!begun) return errutil::Fail(errutil::Wrap(begun.error(), "begin"));
  return Tx(std::move(*conn));
}

errutil::Status Pool::WithTx(const context::Context& ctx,
                             const std::function<errutil::Status(Tx&)>& fn) {
  auto tx = Begin(ctx);
  if (!tx) return errutil::Fail(tx.error());
  auto status = fn(*tx);
  if (!status) {
    (void)tx->Rollback(ctx);
    return status;
  }
  return tx->Commit(ctx);
}

errutil::Status Pool::Ping(const context::Context& ctx) {
  auto conn = Acquire(ctx);
  if (!conn) return errutil::Fail(conn.error());
  return conn->conn().Ping(ctx);
}

errutil::Result<std::vector<errutil::Result<Rows>>> Pool::Pipeline(
    const context::Context& ctx, std::span<const Statement> statements) {
  KV_ASSIGN_OR_RETURN(PooledConn conn, Acquire(ctx));
  return conn.conn().RunPipeline(ctx, statements);
}

errutil::Result<QueryResult> Pool::Run(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  auto conn = Acquire(ctx);
  if (!conn) return errutil::Fail(conn.error());
  return conn->conn().Run(ctx, sql, args);
}

}  // namespace kolvarine::pg
