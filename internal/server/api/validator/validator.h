#ifndef KOLVARINE_INTERNAL_SERVER_API_VALIDATOR_VALIDATOR_H_
#define KOLVARINE_INTERNAL_SERVER_API_VALIDATOR_VALIDATOR_H_

// The one field validator of the HTTP packages. A record lists its fields, each with
// its JSON name, its own (C++/record) name and a rule text such as "required,min=1";
// the validator checks the rules in order and reports the first failure of each
// field. A field is named by the first comma-separated part of its JSON name, or by
// its own name when that part is empty or "-".
//
//   struct CreateRequest {
//     std::string name, orgId;
//     void DescribeFields(validator::Fields& f) const {
//       f.Text("name", "Name", name, "required,min=1").Text("orgId", "OrgID", orgId, "required");
//     }
//   };
//   errutil::Status st = validator::Shared().Struct("CreateRequest", request);
//
// A failure is a ValidationErrors error listing every failed field in field order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::validator {

// One field that failed one rule.
struct FieldError {
  std::string ns;            // "CreateRequest.name": record names, then field names
  std::string field;         // "name"
  std::string struct_field;  // "Name"
  std::string tag;           // "required", "min", ...
  std::string param;         // "1" for min=1, "" for none

  // The client-facing text: "is required", "length must be greater than or equal
  // to 1", ..., or "is not valid (<tag>)" for a rule without a text of its own.
  std::string Message() const;
  // "Key: '<ns>' Error:Field validation for '<field>' failed on the '<tag>' tag".
  std::string Error() const;

  bool operator==(const FieldError&) const = default;
};

// The failures of one validation, as an error. Its text is each item's Error(),
// joined by newlines.
class ValidationErrors final : public errutil::ErrorBase {
 public:
  explicit ValidationErrors(std::vector<FieldError> items) : items_(std::move(items)) {}
  std::string Text() const override;
  const std::vector<FieldError>& items() const { return items_; }

 private:
  std::vector<FieldError> items_;
};

// The name a field is reported under.
std::string FieldName(std::string_view json_name, std::string_view own_name);

// What a record's DescribeFields fills: each call checks one field at once.
class Fields {
 public:
  Fields& Text(std::string_view json_name, std::string_view own_name, std::string_view value,
               std::string_view rules);
  // An optional text: absent fails "required" and skips every other rule.
  Fields& OptionalText(std::string_view json_name, std::string_view own_name,
                       const std::optional<std::string>& value, std::string_view rules);
  Fields& Int(std::string_view json_name, std::string_view own_name, int64_t value,
              std::string_view rules);
  Fields& OptionalInt(std::string_view json_name, std::string_view own_name,
                      const std::optional<int64_t>& value, std::string_view rules);

  // A nested record. With required-struct checking on, "required" fails when
  // `is_zero` (the record holds only zero values); its fields are checked either
  // way, named below this field.
  template <typename R>
  Fields& Record(std::string_view json_name, std::string_view own_name, const R& value,
                 bool is_zero, std::string_view rules) {
    std::string name = FieldName(json_name, own_name);
    if (!CheckPresence(name, own_name, !is_zero, rules)) return *this;
    Descend(name, [&](Fields& f) { value.DescribeFields(f); });
    return *this;
  }

  // A list of records: "required" fails when it is empty; each item's fields are
  // checked, named "<field>[<index>]".
  template <typename R>
  Fields& List(std::string_view json_name, std::string_view own_name, const std::vector<R>& items,
               std::string_view rules) {
    std::string name = FieldName(json_name, own_name);
    if (!CheckPresence(name, own_name, !items.empty(), rules)) return *this;
    for (size_t i = 0; i < items.size(); ++i) {
      Descend(name + "[" + std::to_string(i) + "]", [&](Fields& f) { items[i].DescribeFields(f); });
    }
    return *this;
  }

  const std::vector<FieldError>& failures() const { return failures_; }

 private:
  friend class Validator;
  // `ns` must outlive the Fields: a record's type name, or the namespace text a
  // parent keeps while its nested record is described. Only a failure copies it.
  Fields(std::string_view ns, bool required_struct) : ns_(ns), required_struct_(required_struct) {}

  template <typename Fn>
  void Descend(const std::string& name, const Fn& describe) {
    std::string ns;
    ns.reserve(ns_.size() + 1 + name.size());
    ns.append(ns_).append(".").append(name);
    Fields nested(ns, required_struct_);
    describe(nested);
    failures_.insert(failures_.end(), nested.failures_.begin(), nested.failures_.end());
  }
  // Checks "required" (and honours "omitempty") on a record or list; false when the
  // rest of the field is to be skipped.
  bool CheckPresence(const std::string& name, std::string_view own_name, bool present,
                     std::string_view rules);
  void Fail(const std::string& name, std::string_view own_name, std::string_view tag,
            std::string_view param);

  std::string_view ns_;
  bool required_struct_;
  std::vector<FieldError> failures_;
};

struct Options {
  // "required" on a record field checks the record too.
  bool required_struct = true;
};

class Validator {
 public:
  explicit Validator(Options options = {}) : options_(options) {}

  // Checks every field `record.DescribeFields` lists; `type_name` starts the
  // namespaces ("CreateRequest.name").
  template <typename R>
  errutil::Status Struct(std::string_view type_name, const R& record) const {
    Fields f(type_name, options_.required_struct);
    record.DescribeFields(f);
    return Result(f);
  }
  // The failures alone, in field order.
  template <typename R>
  std::vector<FieldError> Failures(std::string_view type_name, const R& record) const {
    Fields f(type_name, options_.required_struct);
    record.DescribeFields(f);
    return std::move(f.failures_);
  }

 private:
  static errutil::Status Result(const Fields& f);
  Options options_;
};

// The validator shared by the HTTP packages, built once with required-struct
// checking on.
const Validator& Shared();

}  // namespace kolvarine::validator

#endif  // KOLVARINE_INTERNAL_SERVER_API_VALIDATOR_VALIDATOR_H_
