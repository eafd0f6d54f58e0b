#include "internal/database/pg/querier.h"

namespace kolvarine::pg {

errutil::Result<int64_t> Querier::Exec(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  auto r = Run(ctx, sql, args);
  if (!r) return errutil::Fail(r.error());
  return r->affected;
}

errutil::Result<Rows> Querier::Query(const context::Context& ctx, std::string_view sql,
                                     const Args& args) {
  auto r = Run(ctx, sql, args);
  if (!r) return errutil::Fail(r.error());
  return std::move(r->rows);
}

errutil::Result<Row> Querier::QueryRow(const context::Context& ctx, std::string_view sql,
                                       const Args& args) {
  auto rows = Query(ctx, sql, args);
  if (!rows) return errutil::Fail(rows.error());
  if (rows->empty()) return errutil::Fail(ErrNoRows());
  return (*rows)[0];
}

std::string ErrorCode(const errutil::Err& err) {
  const ServerError* e = err.As<ServerError>();
  return e == nullptr ? std::string() : e->code();
}

}  // namespace kolvarine::pg
