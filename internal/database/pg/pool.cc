#include "internal/database/pg/pool.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace kolvarine::pg {
namespace internal {

// An Acquire waiting for a connection. It lives on the waiting thread's stack and
// is linked into the pool's queue while it waits; every field is guarded by the
// pool's mutex. The pool serves the oldest waiter first, with a connection or
// with the right to open one, and then wakes that waiter alone.
struct Waiter {
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool queued = false;
  // Set when the pool has served this waiter: with `conn`, or, when `conn` is
  // empty, with a slot counted in PoolState::open to open a connection in.
  bool served = false;
  std::unique_ptr<Conn> conn;
  // Ends the context the waiter sleeps on: how the pool wakes exactly this
  // waiter. Cancelling the caller's context wakes it too.
  context::Canceler wake;
};

struct PoolState {
  explicit PoolState(PoolOptions o) : options(std::move(o)) {}

  // Takes back a connection, or the slot of one when `conn` is empty (a failed
  // connect, a served waiter that gave up). Any thread; takes `mu`.
  void Put(std::unique_ptr<Conn> conn);

  // The three below are called with `mu` held.
  void Enqueue(Waiter* w);
  void Unlink(Waiter* w);
  // Unlinks the oldest waiter and marks it served; nullptr when none waits.
  Waiter* ServeOldest();

  PoolOptions options;
  mutable std::mutex mu;
  // Idle connections; never non-empty while a waiter waits.
  std::deque<std::unique_ptr<Conn>> idle;
  Waiter* oldest = nullptr;
  Waiter* newest = nullptr;
  int open = 0;  // idle + in use + being opened
  int waiting = 0;
  bool closed = false;
};

void PoolState::Enqueue(Waiter* w) {
  w->prev = newest;
  w->next = nullptr;
  (newest != nullptr ? newest->next : oldest) = w;
  newest = w;
  w->queued = true;
  ++waiting;
}

void PoolState::Unlink(Waiter* w) {
  (w->prev != nullptr ? w->prev->next : oldest) = w->next;
  (w->next != nullptr ? w->next->prev : newest) = w->prev;
  w->prev = w->next = nullptr;
  w->queued = false;
  --waiting;
}

Waiter* PoolState::ServeOldest() {
  Waiter* w = oldest;
  if (w == nullptr) return nullptr;
  Unlink(w);
  w->served = true;
  return w;
}

void PoolState::Put(std::unique_ptr<Conn> conn) {
  // Declared first so that a dropped connection is closed after the lock is
  // released and the waiter woken.
  std::unique_ptr<Conn> doomed;
  context::Canceler wake;
  {
    std::lock_guard<std::mutex> lock(mu);
    if (closed || conn == nullptr || !conn->Reusable()) {
      doomed = std::move(conn);
      // The slot passes to the oldest waiter, which opens a connection in it.
      if (Waiter* w = closed ? nullptr : ServeOldest()) {
        wake = std::move(w->wake);
      } else {
        --open;
      }
    } else if (Waiter* w = ServeOldest()) {
      w->conn = std::move(conn);
      wake = std::move(w->wake);
    } else {
      idle.push_back(std::move(conn));
    }
  }
  wake();  // signalled outside the lock: the waiter's first step is to take it
}

}  // namespace internal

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
  pool_->Put(std::move(conn_));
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

int Pool::Waiting() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->waiting;
}

void Pool::Close() {
  std::deque<std::unique_ptr<Conn>> idle;
  std::vector<context::Canceler> wakes;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closed = true;
    idle.swap(state_->idle);
    state_->open -= static_cast<int>(idle.size());
    // Waiters wake unserved and see the pool closed.
    while (internal::Waiter* w = state_->oldest) {
      state_->Unlink(w);
      wakes.push_back(std::move(w->wake));
    }
  }
  for (const auto& wake : wakes) wake();
}

errutil::Result<PooledConn> Pool::Acquire(const context::Context& ctx) {
  internal::PoolState& s = *state_;
  std::unique_ptr<Conn> conn;
  {
    std::unique_lock<std::mutex> lock(s.mu);
    // A closed pool says so whatever the caller's context.
    if (s.closed) return errutil::Fail(errutil::Err("pool closed"));
    if (ctx.Done()) return errutil::Fail(errutil::Err(ctx.ErrText()));
    if (!s.idle.empty()) {
      // The longest idle first: every connection stays in use, so one the server
      // has ended is found soon.
      conn = std::move(s.idle.front());
      s.idle.pop_front();
    } else if (s.open < s.options.max_conns) {
      ++s.open;  // a slot for the connection opened below
    } else {
      internal::Waiter w;
      auto [sleep_ctx, wake] = context::WithCancel(ctx);
      w.wake = std::move(wake);
      s.Enqueue(&w);
      lock.unlock();
      sleep_ctx.Wait();
      lock.lock();
      if (!w.served) {
        // Woken by the caller's context or by Close.
        if (w.queued) s.Unlink(&w);
        if (s.closed) return errutil::Fail(errutil::Err("pool closed"));
        return errutil::Fail(errutil::Err(ctx.ErrText()));
      }
      conn = std::move(w.conn);
      const bool closed = s.closed;
      lock.unlock();
      if (closed || ctx.Done()) {
        // Served just as the pool closed or the context ended: what it was given
        // goes to the next waiter (or is closed).
        s.Put(std::move(conn));
        if (closed) return errutil::Fail(errutil::Err("pool closed"));
        return errutil::Fail(errutil::Err(ctx.ErrText()));
      }
    }
  }
  if (conn != nullptr) {
    // A connection the server ended while it was idle (a restart) is replaced in
    // its slot, so that no request fails on it once the server is back.
    if (conn->StillOpen()) return PooledConn(state_, std::move(conn));
    conn.reset();
  }
  auto opened = Conn::Connect(ctx, s.options.conn);
  if (!opened) {
    s.Put(nullptr);
    return errutil::Fail(opened.error());
  }
  return PooledConn(state_, std::move(*opened));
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
