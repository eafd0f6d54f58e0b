/*
 * Turns loosely typed packed rules into JSONRule records and finds variable references inside
 * condition values. UnpackRules reads each packed array by position, taking a default wherever a
 * value has an unexpected type. Conditions pass through it unchanged; ProcessConditions and
 * ProcessValue call each other to copy a condition tree, and ParseVarRef decides which strings
 * become VarRef values.
 */
#include "tavrel/rules.h"

#include "tavrel/ops.h"

#include <utility>

namespace tavrel {
namespace {

// \s of the variable pattern: space, tab, line feed, form feed, carriage return.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
// \w: an ASCII letter, digit or underscore.
bool IsWord(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Positions 0, 1 and 4: a plain list's plain strings, or a non-empty plain
// string split at every comma (pieces kept exactly, empty ones too).
StringOrSlice UnpackList(const Value& v) {
  StringOrSlice out;
  if (v.Is(types::kList)) {
    for (const Value& element : v.list()) {
      if (element.Is(types::kString)) out.emplace_back(element.string_value());
    }
  } else if (v.Is(types::kString) && !v.string_value().empty()) {
    std::string_view text = v.string_value();
    for (;;) {
      std::size_t comma = text.find(',');
      out.emplace_back(text.substr(0, comma));
      if (comma == std::string_view::npos) break;
      text.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The exact type counts, not just the number: Int(1), Float64(1) and true invert, while Int64(1)
// and the text "true" do not.
bool UnpackInverted(const Value& v) {
  return (v.Is(types::kInt) && v.int_value() == 1) || (v.Is(types::kBool) && v.bool_value()) ||
         (v.Is(types::kFloat64) && v.float_value() == 1);
}

}  // namespace

std::vector<JSONRule> UnpackRules(const std::vector<PackedRule>& packed) {
  // A null Value that fails the type tests below, so a short array reads as if padded with nulls;
  // static, because at() returns a reference to it.
  static const Value kMissing;
  std::vector<JSONRule> rules;
  rules.reserve(packed.size());
  for (const PackedRule& p : packed) {
    auto at = [&p](std::size_t i) -> const Value& { return i < p.size() ? p[i] : kMissing; };
    JSONRule rule;
    rule.action = UnpackList(at(0));
    rule.subject = UnpackList(at(1));
    if (IsCondObject(at(2))) rule.conditions = at(2).map();
    rule.inverted = UnpackInverted(at(3));
    rule.fields = UnpackList(at(4));
    if (at(5).Is(types::kString)) rule.reason = std::string(at(5).string_value());
    rules.push_back(std::move(rule));
  }
  return rules;
}

std::optional<std::string> ParseVarRef(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (n < 5 || text.substr(0, 2) != "{{") return std::nullopt;
  i = 2;
  while (i < n && IsSpace(text[i])) ++i;
  if (i >= n || text[i] != '.') return std::nullopt;
  const std::size_t start = ++i;
  while (i < n && IsWord(text[i])) ++i;
  // At least one name character is required, so a returned name is never empty.
  if (i == start) return std::nullopt;
  const std::size_t end = i;
  while (i < n && IsSpace(text[i])) ++i;
  if (text.substr(i) != "}}") return std::nullopt;
  return std::string(text.substr(start, end - start));
}

Value ProcessValue(const Value& value) {
  // Is compares exact types, so a Cond, an Op or a string list falls through and is returned
  // unwalked.
  if (value.Is(types::kMap)) return Value::PlainMap(ProcessConditions(value.map()));
  if (value.Is(types::kList)) {
    List out;
    out.reserve(value.list().size());
    for (const Value& element : value.list()) out.push_back(ProcessValue(element));
    return Value::PlainList(std::move(out));
  }
  if (value.Is(types::kString)) {
    if (auto name = ParseVarRef(value.string_value())) return Value::VarRef(std::move(*name));
  }
  return value;
}

Map ProcessConditions(const Map& conditions) {
  Map out;
  // The source iterates in key order, so the end is the right hint for each insertion.
  for (const auto& [key, value] : conditions) out.emplace_hint(out.end(), key, ProcessValue(value));
  return out;
}

}  // namespace tavrel
