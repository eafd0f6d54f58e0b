#ifndef KOLVARINE_INTERNAL_DATABASE_PG_CONN_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_CONN_H_

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/database/pg/querier.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

struct pg_conn;

namespace kolvarine::pg {
namespace internal {
struct Wire;
}

// libpq connection keywords and values ("host", "port", "sslmode", ...).
struct ConnParams {
  std::vector<std::pair<std::string, std::string>> keywords;
  // Bounds connecting when the context has no earlier deadline.
  std::chrono::milliseconds connect_timeout{10'000};
};

// One server connection (a thin owner of a libpq connection). Statements with
// arguments are prepared once and cached per connection. Not for concurrent use.
class Conn final : public Querier {
 public:
  static errutil::Result<std::unique_ptr<Conn>> Connect(const context::Context& ctx,
                                                        const ConnParams& params);
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs SQL text without arguments or caching ("BEGIN", "COMMIT", scripts of
  // several statements).
  errutil::Status ExecScript(const context::Context& ctx, std::string_view sql);
  errutil::Status Ping(const context::Context& ctx);

  // Whether the connection is open and outside any transaction, so that it may
  // go back to a pool.
  bool Reusable() const;
  // Whether an idle connection may still be used: it is Reusable and nothing has
  // arrived on it since its last statement (the server ends a session with an
  // error and the end of the stream: a restart, a terminated backend). One that
  // may not is marked broken.
  bool StillOpen();
  // Whether a failed statement has aborted the open transaction; the server then
  // answers COMMIT by rolling back.
  bool InFailedTransaction() const;
  size_t CachedStatements() const { return statements_.size(); }

  errutil::Result<QueryResult> Run(const context::Context& ctx, std::string_view sql,
                                   const Args& args) override;

  // Sends every statement before reading any answer: one round trip for a batch of
  // independent look-ups. Each statement gets the answer it would get on its own,
  // and one that fails leaves the others to run: a failure aborts the statements
  // sent with it, which then run again (see RunRound). One result per statement,
  // in order. Fails as a whole only when the connection fails or the context
  // ends; the connection is then no longer reusable. Meant for a handful of
  // statements at a time: nothing is read while they are sent.
  errutil::Result<std::vector<errutil::Result<Rows>>> RunPipeline(
      const context::Context& ctx, std::span<const Statement> statements);

 private:
  explicit Conn(pg_conn* conn) : conn_(conn) {}
  // Waits for the results of what was sent, cancelling the statement on the server
  // when `ctx` ends first. Returns the last result.
  errutil::Result<internal::ResultPtr> Await(const context::Context& ctx);
  errutil::Err ConnError(std::string_view what) const;
  // Waits, in pipeline mode, until the next result can be taken, and takes it;
  // nullptr ends one command's results.
  errutil::Result<pg_result*> NextResult(const context::Context& ctx);
  // Sends the statements `pending` (indices into `bound`, `wire` and `out`) behind
  // one sync point and reads their answers into `out`. Returns the position in
  // `pending` of the statement that failed, whose error is then its answer; the
  // others' answers are void then (see RunPipeline).
  errutil::Result<std::optional<size_t>> RunRound(const context::Context& ctx,
                                                  std::span<const size_t> pending,
                                                  std::span<const BoundQuery> bound,
                                                  std::span<const internal::Wire> wire,
                                                  std::vector<errutil::Result<Rows>>& out);

  pg_conn* conn_;
  bool broken_ = false;
  // SQL and parameter types -> statement name
  std::unordered_map<std::string, std::string> statements_;
  int next_statement_ = 0;
};

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_CONN_H_
