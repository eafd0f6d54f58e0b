#ifndef KOLVARINE_INTERNAL_DATABASE_PG_ROWS_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_ROWS_H_

// Query results, read by column name into plain C++ values:
//
//   for (const pg::Row& row : rows) {
//     pg::RowReader r(row);
//     r.Read("id", p.id).Read("name", p.name).Read("orgId", p.org_id);
//     KV_RETURN_IF_ERROR(r.status());
//   }
//
// Supported types: std::string, bool, int32_t, int64_t, double, uuid::UUID,
// pg::Bytes (bytea), std::vector<std::string> (text[]), pg::Timestamp (timestamp and
// timestamptz in the server's ISO output form), and std::optional of any of them
// (NULL reads as nullopt; NULL into a non-optional is an error).
//
// A result asked for in binary form (Args::WithBinaryResults) decodes to the same
// values, by each column's type: bool, smallint, integer, bigint, real, double
// precision, uuid, bytea, timestamp, timestamptz, and the text-like types (text,
// varchar, char, name, json, jsonb), whose binary form is their text. text[] and
// other types are read in text form only.
//
// Reading many rows of one result, look the columns up once and read by position:
//
//   int id = rows.empty() ? -1 : rows[0].ColumnIndex("id");
//   for (const pg::Row& row : rows) KV_RETURN_IF_ERROR(row.ScanAt(id, "id", out.id));

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/params.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

struct pg_result;

namespace kolvarine::pg {

namespace internal {
using ResultPtr = std::shared_ptr<pg_result>;
}

// Decoding of one column's text into T.
template <typename T>
struct Decoder;

// A point in time as timestamptz holds it (microseconds, UTC). "infinity" and
// "-infinity" read as the largest and smallest value.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

class Row {
 public:
  Row(internal::ResultPtr result, int index, bool binary = false)
      : result_(std::move(result)), index_(index), binary_(binary) {}

  int ColumnCount() const;
  // The column's position, or -1 when the result has no such column.
  int ColumnIndex(std::string_view column) const;
  bool IsNull(std::string_view column) const;

  // The column's text as the server sent it (its binary form in a binary result), or
  // nullopt for NULL or no such column.
  std::optional<std::string_view> Text(std::string_view column) const;

  template <typename T>
  errutil::Status Scan(std::string_view column, T& out) const {
    int c = ColumnIndex(column);
    if (c < 0) return errutil::Fail(errutil::Errorf("no column \"{}\" in result", column));
    return Decoder<T>::Decode(*this, c, column, out);
  }
  // The same for a column known by its position (ColumnIndex); `column` names it in
  // errors.
  template <typename T>
  errutil::Status ScanAt(int c, std::string_view column, T& out) const {
    if (c < 0 || c >= ColumnCount())
      return errutil::Fail(errutil::Errorf("no column \"{}\" in result", column));
    return Decoder<T>::Decode(*this, c, column, out);
  }

  template <typename T>
  errutil::Result<T> Get(std::string_view column) const {
    T out{};
    KV_RETURN_IF_ERROR(Scan(column, out));
    return out;
  }

  // Low-level access for decoders.
  bool IsNullAt(int column) const;
  std::string_view TextAt(int column) const;
  // Whether the result came in binary form, and a column's type id.
  bool IsBinary() const { return binary_; }
  uint32_t TypeAt(int column) const;

 private:
  internal::ResultPtr result_;
  int index_;
  bool binary_;
};

// Reads several columns, keeping the first failure.
class RowReader {
 public:
  explicit RowReader(const Row& row) : row_(row) {}
  // The reader keeps a reference: a temporary row (rows[0]) would be gone before
  // the first Read.
  explicit RowReader(Row&&) = delete;
  template <typename T>
  RowReader& Read(std::string_view column, T& out) {
    if (status_) status_ = row_.Scan(column, out);
    return *this;
  }
  const errutil::Status& status() const { return status_; }

 private:
  const Row& row_;
  errutil::Status status_;
};

// Every row of a result, in order.
class Rows {
 public:
  Rows() = default;
  explicit Rows(internal::ResultPtr result);

  size_t size() const { return static_cast<size_t>(count_); }
  bool empty() const { return count_ == 0; }
  Row operator[](size_t i) const { return Row(result_, static_cast<int>(i), binary_); }
  std::vector<std::string> Columns() const;

  class Iterator {
   public:
    Iterator(const Rows* rows, int i) : rows_(rows), i_(i) {}
    Row operator*() const { return (*rows_)[static_cast<size_t>(i_)]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& o) const { return i_ != o.i_; }

   private:
    const Rows* rows_;
    int i_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, count_); }

 private:
  internal::ResultPtr result_;
  int count_ = 0;
  bool binary_ = false;
};

// The error QueryRow returns when the query gave no row. Test with IsNoRows.
const errutil::Err& ErrNoRows();
bool IsNoRows(const errutil::Err& err);

namespace internal {
errutil::Err NullError(std::string_view column);
errutil::Err DecodeError(std::string_view column, std::string_view type, std::string_view text);
errutil::Status DecodeText(std::string_view text, std::string_view column, std::string& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, bool& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, int32_t& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, int64_t& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, double& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, uuid::UUID& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, Bytes& out);
errutil::Status DecodeText(std::string_view text, std::string_view column,
                           std::vector<std::string>& out);
errutil::Status DecodeText(std::string_view text, std::string_view column, Timestamp& out);

// The same from a column's binary form, given its type id.
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             std::string& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             bool& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             int32_t& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             int64_t& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             double& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             uuid::UUID& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             Bytes& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             std::vector<std::string>& out);
errutil::Status DecodeBinary(std::string_view data, uint32_t type, std::string_view column,
                             Timestamp& out);

template <typename T>
errutil::Status DecodeAt(const Row& row, int c, std::string_view column, T& out) {
  if (row.IsBinary()) return DecodeBinary(row.TextAt(c), row.TypeAt(c), column, out);
  return DecodeText(row.TextAt(c), column, out);
}
}  // namespace internal

template <typename T>
struct Decoder {
  static errutil::Status Decode(const Row& row, int c, std::string_view column, T& out) {
    if (row.IsNullAt(c)) return errutil::Fail(internal::NullError(column));
    return internal::DecodeAt(row, c, column, out);
  }
};

template <typename T>
struct Decoder<std::optional<T>> {
  static errutil::Status Decode(const Row& row, int c, std::string_view column,
                                std::optional<T>& out) {
    if (row.IsNullAt(c)) {
      out.reset();
      return {};
    }
    T value{};
    KV_RETURN_IF_ERROR(internal::DecodeAt(row, c, column, value));
    out = std::move(value);
    return {};
  }
};

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_ROWS_H_
