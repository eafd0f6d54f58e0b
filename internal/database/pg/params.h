#ifndef KOLVARINE_INTERNAL_DATABASE_PG_PARAMS_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_PARAMS_H_

// Query parameters. Values always travel to the server as bound parameters, never
// inside the SQL text. Statements name them "@name"; RewriteNamed turns those into
// the server's positional "$n" form.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::pg {

// Raw bytes for a bytea column; sent in binary form.
using Bytes = std::vector<unsigned char>;

// The server's type ids of the array parameters; other values leave their type to
// the server, which infers it from where the parameter stands.
inline constexpr uint32_t kTextArrayOid = 1009;
inline constexpr uint32_t kUUIDArrayOid = 2951;

// One bound value in the server's text form (bytes in binary form), or NULL.
// Arrays travel with their type, so "= ANY(@ids)" compares uuid with uuid[] (or
// text with text[]) whatever the server could infer.
class Param {
 public:
  Param(std::nullptr_t) {}                                             // NOLINT: NULL
  Param(std::nullopt_t) {}                                             // NOLINT: NULL
  Param(bool v) : null_(false), value_(v ? "t" : "f") {}               // NOLINT
  Param(int v) : null_(false), value_(std::to_string(v)) {}            // NOLINT
  Param(long v) : null_(false), value_(std::to_string(v)) {}           // NOLINT
  Param(long long v) : null_(false), value_(std::to_string(v)) {}      // NOLINT
  Param(unsigned v) : null_(false), value_(std::to_string(v)) {}       // NOLINT
  Param(unsigned long v) : null_(false), value_(std::to_string(v)) {}  // NOLINT
  Param(double v);                                                     // NOLINT
  Param(std::string_view v) : null_(false), value_(v) {}               // NOLINT
  Param(const char* v) : null_(false), value_(v) {}                    // NOLINT
  Param(std::string v) : null_(false), value_(std::move(v)) {}         // NOLINT
  Param(const uuid::UUID& v) : null_(false), value_(v.String()) {}     // NOLINT
  Param(const Bytes& v) : null_(false), binary_(true), value_(v.begin(), v.end()) {}  // NOLINT
  // A text[] value (for "= ANY(@keys)").
  Param(const std::vector<std::string>& v);  // NOLINT
  // A uuid[] value (for "= ANY(@ids)").
  Param(const std::vector<uuid::UUID>& v);  // NOLINT
  template <typename T>
  Param(const std::optional<T>& v) : Param(v ? Param(*v) : Param(nullptr)) {}  // NOLINT

  bool is_null() const { return null_; }
  bool is_binary() const { return binary_; }
  const std::string& value() const { return value_; }
  // The value's type id as sent to the server; 0 lets the server infer it.
  uint32_t type_oid() const { return type_oid_; }

 private:
  bool null_ = true;
  bool binary_ = false;
  uint32_t type_oid_ = 0;
  std::string value_;
};

// The arguments of one statement: either named ("@name" in the SQL) or positional
// ("$1".. in the SQL, for statements written that way).
class Args {
 public:
  Args() = default;
  Args(std::initializer_list<std::pair<std::string_view, Param>> named);  // NOLINT
  static Args Positional(std::vector<Param> values);

  // Adds or replaces a named argument.
  Args& Set(std::string_view name, Param value);

  // Asks for the result in the server's binary form. The row decoders read the
  // same values from either form; binary saves the server's and our own work on
  // bytea (no hex), uuid (16 bytes), numbers and times, for results of many rows.
  // Row::Text then gives a column's binary bytes (the text itself for text-like
  // columns).
  Args& WithBinaryResults() {
    binary_results_ = true;
    return *this;
  }

  bool positional() const { return positional_; }
  bool binary_results() const { return binary_results_; }
  const std::vector<std::pair<std::string, Param>>& named() const { return named_; }
  const std::vector<Param>& values() const { return values_; }

 private:
  bool positional_ = false;
  bool binary_results_ = false;
  std::vector<std::pair<std::string, Param>> named_;
  std::vector<Param> values_;
};

// A statement ready for the server: SQL with "$n" markers and the values in order.
struct BoundQuery {
  std::string sql;
  std::vector<Param> params;
};

// Replaces every "@name" of `sql` with "$n" (the same name gets the same n) and
// lists the values in that order. A name runs as far as identifier characters go, so
// "@metaKey10" is never read as "@metaKey1" followed by "0"; arguments that the text
// does not name are not sent. String literals, quoted identifiers, dollar-quoted
// text, comments and operators containing "@" ("@>", "<@", "@@") are left alone. A
// name without an argument fails with "missing argument for parameter @name".
errutil::Result<BoundQuery> RewriteNamed(std::string_view sql,
                                         const std::vector<std::pair<std::string, Param>>& args);

// Binds `args` to `sql`: named arguments through RewriteNamed, positional ones as
// they are.
errutil::Result<BoundQuery> Bind(std::string_view sql, const Args& args);

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_PARAMS_H_
