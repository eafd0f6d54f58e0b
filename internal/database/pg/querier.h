#ifndef KOLVARINE_INTERNAL_DATABASE_PG_QUERIER_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_QUERIER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/database/pg/params.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {

struct QueryResult {
  Rows rows;
  // Rows inserted, updated or deleted (0 for other statements).
  int64_t affected = 0;
};

// One statement of a batch (Pool::Pipeline).
struct Statement {
  std::string_view sql;
  Args args;
};

// What a pool, a connection and a transaction all offer. Statements name their
// arguments "@name" (or use "$n" with Args::Positional). The context's deadline
// bounds the statement: when it passes, the server-side query is cancelled.
class Querier {
 public:
  virtual ~Querier() = default;

  // Runs a statement and returns the number of rows it affected.
  errutil::Result<int64_t> Exec(const context::Context& ctx, std::string_view sql,
                                const Args& args = {});
  errutil::Result<Rows> Query(const context::Context& ctx, std::string_view sql,
                              const Args& args = {});
  // The first row of the result; ErrNoRows() when there is none.
  errutil::Result<Row> QueryRow(const context::Context& ctx, std::string_view sql,
                                const Args& args = {});

 protected:
  virtual errutil::Result<QueryResult> Run(const context::Context& ctx, std::string_view sql,
                                           const Args& args) = 0;
};

// An error reported by the server. Its text reads "ERROR: <message> (SQLSTATE
// <code>)".
class ServerError final : public errutil::ErrorBase {
 public:
  ServerError(std::string severity, std::string code, std::string message)
      : severity_(std::move(severity)), code_(std::move(code)), message_(std::move(message)) {}
  std::string Text() const override {
    return severity_ + ": " + message_ + " (SQLSTATE " + code_ + ")";
  }
  // The five-character SQLSTATE, such as "23505" for a unique violation.
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  std::string severity_, code_, message_;
};

// The SQLSTATE of the server error in `err`'s chain, or "".
std::string ErrorCode(const errutil::Err& err);

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_QUERIER_H_
