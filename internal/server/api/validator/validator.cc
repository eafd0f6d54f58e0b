/*
 * Checks field values against rule texts and collects the failures. A record's DescribeFields
 * calls the Fields methods, which read their rules one by one through Rules and stop at a field's
 * first failure. Failures gather in the Fields object in call order, and Validator::Result turns
 * them into an error, or into success when there are none. Rule texts are parsed again on each
 * check, and nothing is cached.
 */
#include "internal/server/api/validator/validator.h"

#include <charconv>
#include <memory>

#include <fmt/format.h>

namespace kolvarine::validator {
namespace {

// Both views point into the rule text, so a Rule must not outlive it. Fail copies them for that
// reason.
struct Rule {
  std::string_view tag;
  std::string_view param;
};

// Reads a rule text ("required,min=1") one rule at a time, in place: a record is
// validated on every answer, so this allocates nothing.
class Rules {
 public:
  explicit Rules(std::string_view text) : text_(text) {}

  // The next rule, into `r`; false once none is left.
  bool Next(Rule& r) {
    while (!text_.empty()) {
      // "required,min=1" gives {"required", ""} and then {"min", "1"}. At the last rule `comma` is
      // npos, so `part` takes all that is left and the text becomes empty, which ends the next
      // call.
      size_t comma = text_.find(',');
      std::string_view part = text_.substr(0, comma);
      text_ = comma == std::string_view::npos ? std::string_view() : text_.substr(comma + 1);
      if (part.empty()) continue;
      // Only the first '=' splits, so a parameter may itself contain one: "eq=a=b" has the
      // parameter "a=b".
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        r = {part, {}};
      } else {
        r = {part.substr(0, eq), part.substr(eq + 1)};
      }
      return true;
    }
    return false;
  }

 private:
  std::string_view text_;
};

// Compares whole tags, so looking for "min" does not match a rule such as "minimum".
bool HasRule(std::string_view rules, std::string_view tag) {
  Rules it(rules);
  for (Rule r; it.Next(r);) {
    if (r.tag == tag) return true;
  }
  return false;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "", "12x", "+5" and values beyond int64_t all give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Characters, not bytes: UTF-8 continuation bytes are not counted.
int64_t CharCount(std::string_view s) {
  int64_t n = 0;
  // Continuation bytes have the form 10xxxxxx. "é" is the bytes C3 A9; only C3 is counted, so the
  // length is 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsEmail(std::string_view s) {
  size_t at = s.rfind('@');
  // Rejects a missing @, an empty local part and an empty domain. The domain.back() call further
  // down relies on the domain not being empty.
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  std::string_view local = s.substr(0, at), domain = s.substr(at + 1);
  if (local.size() > 64 || domain.size() > 255) return false;
  // The byte is read as unsigned so that non-ASCII characters pass; as negative values they would
  // fall under the 0x20 limit.
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  // The split was made at the last @, so any other one would be in the local part.
  if (local.find('@') != std::string_view::npos) return false;
  size_t dot = domain.find('.');
  if (dot == std::string_view::npos || dot == 0 || domain.back() == '.') return false;
  return domain.find("..") == std::string_view::npos;
}

// Checks the 8-4-4-4-12 layout of hex digits in either letter case; version and variant digits are
// not examined.
bool IsUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

// Options are separated by spaces, so an option cannot contain one. Empty options are skipped,
// which means an empty value never matches.
bool OneOf(std::string_view value, std::string_view options) {
  while (!options.empty()) {
    size_t space = options.find(' ');
    std::string_view option = options.substr(0, space);
    if (!option.empty() && option == value) return true;
    if (space == std::string_view::npos) break;
    options = options.substr(space + 1);
  }
  return false;
}

// Compares `n` (a length or a number) with the rule's parameter.
std::optional<bool> CompareRule(std::string_view tag, int64_t n, std::string_view param) {
  auto p = ParseInt(param);
  // Nullopt stands for "cannot be compared", either for a parameter that is no number or, at the
  // end, for an unknown tag. Both callers turn it into a failure, so a misspelled rule rejects the
  // value.
  if (!p) return std::nullopt;
  if (tag == "min" || tag == "gte") return n >= *p;
  if (tag == "max" || tag == "lte") return n <= *p;
  if (tag == "len" || tag == "eq") return n == *p;
  if (tag == "ne") return n != *p;
  if (tag == "gt") return n > *p;
  if (tag == "lt") return n < *p;
  return std::nullopt;
}

// Whether `value` passes one rule (other than required and omitempty).
bool TextPasses(const Rule& r, std::string_view value) {
  if (r.tag == "email") return IsEmail(value);
  if (r.tag == "uuid") return IsUUID(value);
  if (r.tag == "oneof") return OneOf(value, r.param);
  // With a parameter that is no number, eq and ne compare the text itself. A numeric one goes on
  // to the character count below.
  if (r.tag == "eq" && !ParseInt(r.param)) return value == r.param;
  if (r.tag == "ne" && !ParseInt(r.param)) return value != r.param;
  return CompareRule(r.tag, CharCount(value), r.param).value_or(false);
}

bool IntPasses(const Rule& r, int64_t value) {
  // Compared as decimal text, so 2 matches the option "2" but not "02".
  if (r.tag == "oneof") return OneOf(std::to_string(value), r.param);
  return CompareRule(r.tag, value, r.param).value_or(false);
}

}  // namespace

std::string FieldError::Message() const {
  if (tag == "required") return "is required";
  if (tag == "min") return "length must be greater than or equal to " + param;
  if (tag == "max") return "length must be less than or equal to " + param;
  if (tag == "gt") return "must be greater than " + param;
  if (tag == "gte") return "must be greater than or equal to " + param;
  if (tag == "lt") return "must be less than " + param;
  if (tag == "lte") return "must be less than or equal to " + param;
  if (tag == "email") return "must be a valid email";
  return "is not valid (" + tag + ")";
}

std::string FieldError::Error() const {
  return fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", ns, field,
                     tag);
}

std::string ValidationErrors::Text() const {
  std::string out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) out += '\n';
    out += items_[i].Error();
  }
  return out;
}

std::string FieldName(std::string_view json_name, std::string_view own_name) {
  // "name,omitempty" gives "name". Without a comma, find returns npos and substr takes the whole
  // text.
  std::string_view first = json_name.substr(0, json_name.find(','));
  if (first.empty() || first == "-") return std::string(own_name);
  return std::string(first);
}

void Fields::Fail(const std::string& name, std::string_view own_name, std::string_view tag,
                  std::string_view param) {
  // Each view is copied into a string here because ns_ may point at text that lives only while a
  // nested record is being described. The values follow the member order of FieldError.
  failures_.push_back({std::string(ns_) + "." + name, name, std::string(own_name), std::string(tag),
                       std::string(param)});
}

bool Fields::CheckPresence(const std::string& name, std::string_view own_name, bool present,
                           std::string_view rules) {
  // Tested before "required", so an absent value with both rules is skipped without a failure.
  if (!present && HasRule(rules, "omitempty")) return false;
  // When required-struct checking is off, an absent record gets past this and its fields are still
  // checked.
  if (!present && required_struct_ && HasRule(rules, "required")) {
    Fail(name, own_name, "required", "");
    return false;
  }
  return true;
}

Fields& Fields::Text(std::string_view json_name, std::string_view own_name, std::string_view value,
                     std::string_view rules) {
  std::string name = FieldName(json_name, own_name);
  Rules it(rules);
  for (Rule r; it.Next(r);) {
    if (r.tag == "omitempty") {
      // An empty value ends the check here, so rules placed before "omitempty" have already run:
      // "omitempty,email" accepts "", but "required,omitempty" does not.
      if (value.empty()) break;
      continue;
    }
    bool ok = r.tag == "required" ? !value.empty() : TextPasses(r, value);
    if (!ok) {
      Fail(name, own_name, r.tag, r.param);
      break;
    }
  }
  return *this;
}

Fields& Fields::OptionalText(std::string_view json_name, std::string_view own_name,
                             const std::optional<std::string>& value, std::string_view rules) {
  if (value) {
    // A present value satisfies "required" even when empty, as a set pointer does.
    std::string rest;
    // Rebuilds the rule text without "required", since Text would fail that rule on an empty
    // value. The remaining rules keep their order, and `rest` lives until Text has returned.
    Rules it(rules);
    for (Rule r; it.Next(r);) {
      if (r.tag == "required") continue;
      if (!rest.empty()) rest += ',';
      rest.append(r.tag);
      if (!r.param.empty()) rest.append("=").append(r.param);
    }
    return Text(json_name, own_name, std::string_view(*value), rest);
  }
  if (HasRule(rules, "required")) Fail(FieldName(json_name, own_name), own_name, "required", "");
  return *this;
}

Fields& Fields::Int(std::string_view json_name, std::string_view own_name, int64_t value,
                    std::string_view rules) {
  std::string name = FieldName(json_name, own_name);
  Rules it(rules);
  for (Rule r; it.Next(r);) {
    if (r.tag == "omitempty") {
      // Zero counts as empty for a plain integer, just as it fails "required" below.
      if (value == 0) break;
      continue;
    }
    bool ok = r.tag == "required" ? value != 0 : IntPasses(r, value);
    if (!ok) {
      Fail(name, own_name, r.tag, r.param);
      break;
    }
  }
  return *this;
}

Fields& Fields::OptionalInt(std::string_view json_name, std::string_view own_name,
                            const std::optional<int64_t>& value, std::string_view rules) {
  std::string name = FieldName(json_name, own_name);
  if (!value) {
    if (HasRule(rules, "required")) Fail(name, own_name, "required", "");
    return *this;
  }
  Rules it(rules);
  for (Rule r; it.Next(r);) {
    // Presence is already settled, so a present 0 satisfies "required", unlike in Int. "omitempty"
    // still stops at 0.
    if (r.tag == "required") continue;
    if (r.tag == "omitempty") {
      if (*value == 0) break;
      continue;
    }
    if (!IntPasses(r, *value)) {
      Fail(name, own_name, r.tag, r.param);
      break;
    }
  }
  return *this;
}

errutil::Status Validator::Result(const Fields& f) {
  // A default-made Status means success.
  if (f.failures().empty()) return {};
  // The list is copied into a shared error object, so the result stays valid after the Fields
  // object is gone. Callers get the items back with As<ValidationErrors>().
  return errutil::Fail(errutil::Err(std::make_shared<ValidationErrors>(f.failures())));
}

// Built on the first call, which C++ makes safe across threads, and never deleted, so it can still
// be used while other static objects are destroyed at exit.
const Validator& Shared() {
  static const Validator* shared = new Validator(Options{.required_struct = true});
  return *shared;
}

}  // namespace kolvarine::validator
