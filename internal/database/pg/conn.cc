#include "internal/database/pg/conn.h"

#include <poll.h>

#include <algorithm>
#include <optional>

#include <libpq-fe.h>

namespace kolvarine::pg {
namespace internal {

// A bound statement in the form libpq takes it. `values` point into the params.
struct Wire {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  std::vector<Oid> types;
  // The SQL and the parameter types: what names a prepared statement.
  std::string key;
  int result_format = 0;  // 1: binary
};

}  // namespace internal

namespace {

using internal::Wire;

using context::Clock;

constexpr size_t kMaxCachedStatements = 256;
// How often a wait without deadline looks at the context for cancellation.
constexpr auto kPollSlice = std::chrono::milliseconds(20);
// How long to wait for the server to answer a cancel request before giving the
// connection up.
constexpr auto kCancelGrace = std::chrono::seconds(5);

std::string Trimmed(const char* text) {
  std::string s = text == nullptr ? "" : text;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

errutil::Err ResultError(const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY);
  const char* code = PQresultErrorField(r, PG_DIAG_SQLSTATE);
  const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  if (code == nullptr || message == nullptr) return errutil::Err(Trimmed(PQresultErrorMessage(r)));
  return errutil::Err(std::make_shared<ServerError>(severity ? severity : "ERROR", code, message));
}

// Whether the error in `r` ended the session: the server sends FATAL (or PANIC)
// just before it closes the connection (a shutdown, a terminated backend), and
// libpq may hand the error out before it has seen the end of the stream.
bool EndsSession(const PGresult* r) {
  const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity == nullptr) return false;
  const std::string_view s = severity;
  return s == "FATAL" || s == "PANIC";
}

errutil::Err ContextError(const context::Context& ctx) { return errutil::Err(ctx.ErrText()); }

// Waits until `fd` is ready for `events`, the context ends or `until` passes.
// Returns false on timeout or context end.
bool WaitSocket(int fd, short events, const context::Context& ctx, Clock::time_point until) {
  // libpq has closed the socket of a failed connection: nothing to wait for, and
  // it reports the failure on the next call.
  if (fd < 0) return true;
  while (!ctx.Done()) {
    auto now = Clock::now();
    if (now >= until) return false;
    auto slice = std::min<Clock::duration>(until - now, kPollSlice);
    pollfd p{fd, events, 0};
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    int n = poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let libpq report the failure
  }
  return false;
}

internal::ResultPtr Own(PGresult* r) { return internal::ResultPtr(r, PQclear); }

errutil::Result<Wire> ToWire(const BoundQuery& bound, const Args& args) {
  Wire wire;
  wire.result_format = args.binary_results() ? 1 : 0;
  const size_t n = bound.params.size();
  wire.values.resize(n);
  wire.lengths.resize(n);
  wire.formats.resize(n);
  wire.types.resize(n);
  // A prepared statement keeps the parameter types it was prepared with, so the
  // types are part of what names it.
  wire.key = bound.sql;
  for (size_t i = 0; i < n; ++i) {
    const Param& p = bound.params[i];
    // libpq sends a text value up to its first NUL: "a\0b" would silently become "a".
    if (!p.is_binary() && p.value().find('\0') != std::string::npos) {
      return errutil::Fail(errutil::Errorf("parameter ${}: text contains a NUL byte", i + 1));
    }
    wire.values[i] = p.is_null() ? nullptr : p.value().data();
    wire.lengths[i] = static_cast<int>(p.value().size());
    wire.formats[i] = p.is_binary() ? 1 : 0;
    wire.types[i] = p.type_oid();
    if (wire.types[i] != 0) {
      wire.key += '\0' + std::to_string(i) + ':' + std::to_string(wire.types[i]);
    }
  }
  return wire;
}

// Sends the statement: prepared as `name`, or unnamed when `name` is empty.
bool SendQuery(PGconn* conn, const BoundQuery& bound, const Wire& wire, const std::string& name) {
  const int n = static_cast<int>(bound.params.size());
  return (name.empty()
              ? PQsendQueryParams(conn, bound.sql.c_str(), n, wire.types.data(), wire.values.data(),
                                  wire.lengths.data(), wire.formats.data(), wire.result_format)
              : PQsendQueryPrepared(conn, name.c_str(), n, wire.values.data(), wire.lengths.data(),
                                    wire.formats.data(), wire.result_format)) != 0;
}

}  // namespace

errutil::Result<std::unique_ptr<Conn>> Conn::Connect(const context::Context& ctx,
                                                     const ConnParams& params) {
  std::vector<const char*> keys, values;
  for (const auto& [k, v] : params.keywords) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* raw = PQconnectStartParams(keys.data(), values.data(), 0);
  if (raw == nullptr) return errutil::Fail(errutil::Err("out of memory"));
  std::unique_ptr<Conn> conn(new Conn(raw));
  if (PQstatus(raw) == CONNECTION_BAD) return errutil::Fail(conn->ConnError("connecting"));

  auto until = Clock::now() + params.connect_timeout;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) return errutil::Fail(conn->ConnError("connecting"));
    short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (!WaitSocket(PQsocket(raw), events, ctx, until)) {
      if (ctx.Done()) return errutil::Fail(ContextError(ctx));
      return errutil::Fail(errutil::Err("connecting: timeout"));
    }
    state = PQconnectPoll(raw);
  }
  // Server notices ("table does not exist, skipping") are not errors; keep them off
  // standard error.
  PQsetNoticeProcessor(
      raw, [](void*, const char*) {}, nullptr);
  return conn;
}

Conn::~Conn() { PQfinish(conn_); }

errutil::Err Conn::ConnError(std::string_view what) const {
  std::string text = Trimmed(PQerrorMessage(conn_));
  if (text.empty()) text = "connection failure";
  return errutil::Errorf("{}: {}", what, text);
}

bool Conn::Reusable() const {
  return !broken_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

bool Conn::StillOpen() {
  if (!Reusable()) return false;
  // The server sends nothing to an idle session of ours (no LISTEN, no settings
  // changed), except the error that ends it and the end of the stream: whatever
  // has arrived means the connection is done for.
  pollfd p{PQsocket(conn_), POLLIN, 0};
  if (poll(&p, 1, 0) != 0) broken_ = true;
  return !broken_;
}

bool Conn::InFailedTransaction() const { return PQtransactionStatus(conn_) == PQTRANS_INERROR; }

errutil::Result<internal::ResultPtr> Conn::Await(const context::Context& ctx) {
  internal::ResultPtr last;
  std::optional<errutil::Err> failure;
  bool cancelled = false;
  Clock::time_point give_up = Clock::time_point::max();
  const auto never = context::Context::Background();
  while (true) {
    while (!PQisBusy(conn_)) {
      PGresult* r = PQgetResult(conn_);
      if (r == nullptr) {
        if (cancelled) return errutil::Fail(ContextError(ctx));
        if (failure) return errutil::Fail(*failure);
        return last;
      }
      auto owned = Own(r);
      ExecStatusType st = PQresultStatus(r);
      if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
        if (!failure) failure = ResultError(r);
        if (EndsSession(r)) broken_ = true;
      } else {
        last = std::move(owned);
      }
      if (PQstatus(conn_) == CONNECTION_BAD) {
        broken_ = true;
        return errutil::Fail(failure ? *failure : ConnError("query"));
      }
    }
    if (!cancelled && ctx.Done()) {
      // Stop the statement on the server rather than leave it running there.
      cancelled = true;
      give_up = Clock::now() + kCancelGrace;
      char buf[256];
      PGcancel* cancel = PQgetCancel(conn_);
      if (cancel == nullptr || PQcancel(cancel, buf, sizeof(buf)) == 0) broken_ = true;
      if (cancel != nullptr) PQfreeCancel(cancel);
      if (broken_) return errutil::Fail(ContextError(ctx));
    }
    const context::Context& waiter = cancelled ? never : ctx;
    if (!WaitSocket(PQsocket(conn_), POLLIN, waiter, give_up) && cancelled) {
      broken_ = true;  // the server never answered the cancel
      return errutil::Fail(ContextError(ctx));
    }
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return errutil::Fail(ConnError("query"));
    }
  }
}

errutil::Status Conn::ExecScript(const context::Context& ctx, std::string_view sql) {
  if (ctx.Done()) return errutil::Fail(ContextError(ctx));
  std::string text(sql);
  if (PQsendQuery(conn_, text.c_str()) == 0) {
    broken_ = true;
    return errutil::Fail(ConnError("sending query"));
  }
  auto r = Await(ctx);
  if (!r) return errutil::Fail(r.error());
  return {};
}

errutil::Status Conn::Ping(const context::Context& ctx) { return ExecScript(ctx, ";"); }

errutil::Result<QueryResult> Conn::Run(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  KV_ASSIGN_OR_RETURN(BoundQuery bound, Bind(sql, args));
  if (ctx.Done()) return errutil::Fail(ContextError(ctx));
  KV_ASSIGN_OR_RETURN(Wire wire, ToWire(bound, args));

  auto it = statements_.find(wire.key);
  std::string name;
  if (it != statements_.end()) {
    name = it->second;
  } else if (statements_.size() < kMaxCachedStatements) {
    name = "kv_stmt_" + std::to_string(next_statement_++);
    if (PQsendPrepare(conn_, name.c_str(), bound.sql.c_str(), static_cast<int>(bound.params.size()),
                      wire.types.data()) == 0) {
      broken_ = true;
      return errutil::Fail(ConnError("preparing statement"));
    }
    auto prepared = Await(ctx);
    if (!prepared) return errutil::Fail(prepared.error());
    statements_.emplace(std::move(wire.key), name);
  }

  if (!SendQuery(conn_, bound, wire, name)) {
    broken_ = true;
    return errutil::Fail(ConnError("sending query"));
  }
  auto r = Await(ctx);
  if (!r) return errutil::Fail(r.error());
  QueryResult out;
  if (*r) {
    const char* tuples = PQcmdTuples(r->get());
    if (tuples != nullptr && *tuples != '\0') out.affected = std::strtoll(tuples, nullptr, 10);
    out.rows = Rows(*r);
  }
  return out;
}

errutil::Result<PGresult*> Conn::NextResult(const context::Context& ctx) {
  while (PQisBusy(conn_)) {
    if (ctx.Done() || !WaitSocket(PQsocket(conn_), POLLIN, ctx, Clock::time_point::max())) {
      broken_ = true;  // the answers still on their way make the connection useless
      return errutil::Fail(ContextError(ctx));
    }
    if (PQconsumeInput(conn_) == 0) {
      broken_ = true;
      return errutil::Fail(ConnError("query"));
    }
  }
  return PQgetResult(conn_);
}

errutil::Result<std::vector<errutil::Result<Rows>>> Conn::RunPipeline(
    const context::Context& ctx, std::span<const Statement> statements) {
  if (ctx.Done()) return errutil::Fail(ContextError(ctx));
  std::vector<errutil::Result<Rows>> out(statements.size(), Rows());
  // Sized once: the wire forms point into the bound values.
  std::vector<BoundQuery> bound(statements.size());
  std::vector<Wire> wire(statements.size());
  std::vector<size_t> pending;
  pending.reserve(statements.size());
  for (size_t i = 0; i < statements.size(); ++i) {
    auto b = Bind(statements[i].sql, statements[i].args);
    if (!b) {
      out[i] = errutil::Fail(b.error());
      continue;
    }
    bound[i] = std::move(*b);
    auto w = ToWire(bound[i], statements[i].args);
    if (!w) {
      out[i] = errutil::Fail(w.error());
      continue;
    }
    wire[i] = std::move(*w);
    pending.push_back(i);
  }
  if (pending.empty()) return out;
  if (PQenterPipelineMode(conn_) == 0) return errutil::Fail(ConnError("entering pipeline mode"));

  // One sync point ends the statements of a round, so they run in one implicit
  // transaction: a statement that fails aborts the ones after it and rolls back
  // the ones before it. The failure is its answer; every other statement runs
  // again in the next round, so that each ends with the answer it would have had
  // on its own and what it wrote stays written. Each round settles at least one
  // statement; a round without failure settles all. Errors are rare, so the
  // common case is one round trip.
  while (!pending.empty()) {
    KV_ASSIGN_OR_RETURN(std::optional<size_t> failed, RunRound(ctx, pending, bound, wire, out));
    if (!failed) break;
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*failed));
  }
  if (PQexitPipelineMode(conn_) == 0) broken_ = true;
  return out;
}

errutil::Result<std::optional<size_t>> Conn::RunRound(const context::Context& ctx,
                                                      std::span<const size_t> pending,
                                                      std::span<const BoundQuery> bound,
                                                      std::span<const Wire> wire,
                                                      std::vector<errutil::Result<Rows>>& out) {
  // What was sent, in order: each statement's prepare (when it is new on this
  // connection) and its execution.
  struct Command {
    size_t slot;  // index into `pending`
    bool prepare;
    std::string name;
  };
  std::vector<Command> commands;
  commands.reserve(pending.size() * 2);
  for (size_t slot = 0; slot < pending.size(); ++slot) {
    const size_t i = pending[slot];
    std::string name;
    if (auto it = statements_.find(wire[i].key); it != statements_.end()) {
      name = it->second;
    } else if (statements_.size() + commands.size() < kMaxCachedStatements) {
      name = "kv_stmt_" + std::to_string(next_statement_++);
      if (PQsendPrepare(conn_, name.c_str(), bound[i].sql.c_str(),
                        static_cast<int>(bound[i].params.size()), wire[i].types.data()) == 0) {
        broken_ = true;
        return errutil::Fail(ConnError("preparing statement"));
      }
      commands.push_back({slot, true, name});
    }
    if (!SendQuery(conn_, bound[i], wire[i], name)) {
      broken_ = true;
      return errutil::Fail(ConnError("sending query"));
    }
    commands.push_back({slot, false, std::move(name)});
  }
  if (PQpipelineSync(conn_) == 0) {
    broken_ = true;
    return errutil::Fail(ConnError("sending query"));
  }

  // The answers: each command's results end with a null result, the round with
  // the sync. The first failure aborts every command after it.
  std::optional<size_t> failed;
  std::vector<internal::ResultPtr> rows(pending.size());
  size_t next = 0;
  bool in_command = false;
  auto lost = [&] {
    broken_ = true;
    return errutil::Fail(ConnError("query: unexpected answer in pipeline"));
  };
  while (true) {
    KV_ASSIGN_OR_RETURN(PGresult * r, NextResult(ctx));
    if (r == nullptr) {
      if (PQstatus(conn_) == CONNECTION_BAD) return lost();
      if (!in_command) return lost();
      in_command = false;
      ++next;
      continue;
    }
    internal::ResultPtr owned = Own(r);
    const ExecStatusType st = PQresultStatus(r);
    if (st == PGRES_PIPELINE_SYNC) {
      if (in_command || next != commands.size()) return lost();
      break;
    }
    if (next >= commands.size()) return lost();
    const Command& c = commands[next];
    in_command = true;
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (EndsSession(r)) broken_ = true;
      if (!failed) {
        failed = c.slot;
        out[pending[c.slot]] = errutil::Fail(ResultError(r));
      }
    } else if (st == PGRES_PIPELINE_ABORTED) {
      // Not run: settled in a later round.
    } else if (c.prepare) {
      // Prepared statements outlive the transaction that made them.
      statements_.emplace(wire[pending[c.slot]].key, c.name);
    } else {
      rows[c.slot] = std::move(owned);
    }
  }
  if (failed) return failed;
  for (size_t slot = 0; slot < pending.size(); ++slot) {
    if (rows[slot]) {
      out[pending[slot]] = Rows(rows[slot]);
    } else {
      // Unreachable by the protocol (aborted without a failure); settled so that
      // the rounds end.
      out[pending[slot]] =
          errutil::Fail(errutil::Err("statement not run: the pipeline was aborted"));
    }
  }
  return failed;
}

}  // namespace kolvarine::pg
