/*
 * Builds three calls on the one virtual Run: Exec keeps the affected count, Query keeps the rows,
 * and QueryRow goes through Query and takes the first row.
 */
#include "internal/database/pg/querier.h"

namespace kolvarine::pg {

errutil::Result<int64_t> Querier::Exec(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  KV_ASSIGN_OR_RETURN(auto r, Run(ctx, sql, args));
  return r.affected;
}

errutil::Result<Rows> Querier::Query(const context::Context& ctx, std::string_view sql,
                                     const Args& args) {
  KV_ASSIGN_OR_RETURN(auto r, Run(ctx, sql, args));
  return std::move(r.rows);
}

errutil::Result<Row> Querier::QueryRow(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  KV_ASSIGN_OR_RETURN(auto rows, Query(ctx, sql, args));
  // A distinct error lets callers tell an empty result from a failed statement; rows after the
  // first are ignored.
  if (rows.empty()) return errutil::Fail(ErrNoRows());
  return std::move(rows[0]);
}

std::string ErrorCode(const errutil::Err& err) {
  const ServerError* e = err.As<ServerError>();
  return e == nullptr ? std::string() : e->code();
}

}  // namespace kolvarine::pg
