/*
 * Turns a rule's condition map into one callable Condition, and checks such maps for unknown
 * operators and unresolved variables. Both passes look a key up among the condition operators
 * first and otherwise take it as a field, whose value is either an operator object or a plain
 * value. Validation collects messages with their paths in a Validator; compilation reports nothing
 * and turns an unknown field operator into a condition that is false. Nested conditions are
 * reached through the operators' own functions, which are handed the compiler or the Validator as
 * context and call back into it.
 */
#include "tavrel/compiler.h"

#include <cstdio>
#include <string>
#include <utility>

#include "tavrel/utf8.h"

namespace tavrel {
namespace {

Condition AlwaysTrue() {
  return [](const Subject&) { return true; };
}
Condition AlwaysFalse() {
  return [](const Subject&) { return false; };
}

// No parts hold for every subject, and a single part is returned as it is, which spares a loop and
// one call per evaluation. Otherwise the parts run in the given order and the first false one ends
// the check.
Condition AllOf(std::vector<Condition> parts) {
  if (parts.empty()) return AlwaysTrue();
  if (parts.size() == 1) return std::move(parts.front());
  return [parts = std::move(parts)](const Subject& s) {
    for (const Condition& part : parts) {
      if (!part(s)) return false;
    }
    return true;
  };
}

// The unresolved marker's private record type. It equals nothing, not even
// another marker.
constexpr Type kUnresolvedType{"unresolved", Kind::kRecord};
class Unresolved final : public Object {
 public:
  bool Equals(const Object&) const override { return false; }
};

// The walk of one validation: messages and the path of the operand whose
// operator is validating.
class Validator final : public ValidateCtx {
 public:
  explicit Validator(const CondCompiler& compiler) : compiler_(compiler) {}

  void ValidateCond(const Map& cond, std::string_view path) override {
    // The path may view path_, which nested operators replace for a while.
    const std::string base(path);
    for (const auto& [key, value] : cond) {
      std::string sub = Join(base, key);
      if (const CondOp* op = compiler_.cond_ops().Find(key); op != nullptr) {
        RunOperator(op->validate, value, sub);
      } else {
        ValidateValue(value, sub);
      }
    }
  }

  // A reference is only checked for a known name, an operator object is walked, and any other
  // value is accepted without looking inside. A map mixing "$" keys with others, such as
  // {"$bad":1,"x":1}, is therefore a plain value.
  void ValidateValue(const Value& value, std::string_view path) override {
    if (value.Is(types::kVarRef)) {
      if (!compiler_.HasVar(value.string_value())) {
        errs_.push_back(std::string(path) + ": unresolved variable " + Quote(value.string_value()));
      }
    } else if (value.Is(types::kOp) ||
               (IsCondObject(value) && !value.map().empty() && AllOperatorKeys(value.map()))) {
      ValidateOperators(value.map(), path);
    }
  }

  std::string_view Path() const override { return path_; }
  std::vector<std::string>& Errs() override { return errs_; }

 private:
  static std::string Join(std::string_view path, std::string_view key) {
    std::string out;
    out.reserve(path.size() + 1 + key.size());
    out.append(path).append(".").append(key);
    return out;
  }

  // Keys come in ascending byte order: the map keeps them so.
  void ValidateOperators(const Map& ops, std::string_view path) {
    const std::string base(path);
    for (const auto& [key, operand] : ops) {
      if (const FieldOp* op = compiler_.field_ops().Find(key); op != nullptr) {
        RunOperator(op->validate, operand, Join(base, key));
      } else {
        errs_.push_back(base + ": unknown operator " + Quote(key));
      }
    }
  }

  // An operator without a validate function has its operand checked as a value, so
  // {"$eq":{"$q":1}} reports "$q" under the path ending in ".$eq". Otherwise path_ names the
  // operand only while validate runs: a nested operator lands here again, and the outer one must
  // find its own path afterwards.
  void RunOperator(const ValidateFn& validate, const Value& operand, std::string path) {
    if (!validate) {
      ValidateValue(operand, path);
      return;
    }
    std::string saved = std::exchange(path_, std::move(path));
    validate(*this, operand);
    path_ = std::move(saved);
  }

  const CondCompiler& compiler_;
  std::vector<std::string> errs_;
  std::string path_;
};

void AppendRune(std::string& out, const char* format, unsigned value) {
  // The longest escape, a backslash, "U" and eight digits, takes 10 characters and a terminator,
  // so 16 bytes are enough.
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// Non-ASCII code points that %q escapes: controls, format characters, spaces
// other than the ASCII blank, private use and noncharacters. (Unassigned code
// points are printed as they are.)
bool IsUnprintable(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xE000, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((r & 0xFFFE) == 0xFFFE) return true;  // U+FFFE, U+FFFF and their kin in every plane
  for (const Range& range : kRanges) {
    if (r >= range.lo && r <= range.hi) return true;
  }
  return false;
}

}  // namespace

const Value& UnresolvedMarker() {
  static const Value marker = Value::Record(kUnresolvedType, std::make_shared<Unresolved>());
  return marker;
}

bool AllOperatorKeys(const Map& m) {
  for (const auto& entry : m) {
    if (!entry.first.starts_with('$')) return false;
  }
  return true;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  // The header has no step: each branch advances i itself, by one byte or by the whole decoded
  // sequence.
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendRune(out, "\\x%02x", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    char32_t rune = 0;
    std::size_t n = DecodeRune(text.substr(i), rune);
    // A zero length means no valid sequence starts here. Only this byte is escaped and decoding
    // resumes at the next, so the bytes ED A0 80 become three \x escapes.
    if (n == 0) {
      AppendRune(out, "\\x%02x", c);
      ++i;
    } else if (IsUnprintable(rune)) {
      AppendRune(out, rune < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(rune));
      i += n;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> CondCompiler::Validate(const std::vector<RawRule>& rules) const {
  Validator validator(*this);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RawRule& rule = rules[i];
    // Skipped rules still count, so the index in a message is the position in rules.
    if (rule.conditions == nullptr) continue;
    std::string path =
        "rule[" + std::to_string(i) + "](" + rule.subject_type + "/" + rule.action + ")";
    validator.ValidateCond(*rule.conditions, path);
  }
  return std::move(validator.Errs());
}

// Anything but a reference passes through unchanged. A variable's value is returned as stored and
// is not resolved a second time.
Value CondCompiler::Resolve(const Value& value) const {
  if (!value.Is(types::kVarRef)) return value;
  if (vars_ != nullptr) {
    auto it = vars_->find(value.string_value());
    if (it != vars_->end()) return it->second;
  }
  return UnresolvedMarker();
}

Condition CondCompiler::Compile(const Map& cond) const {
  std::vector<Condition> parts;
  parts.reserve(cond.size());
  for (const auto& [key, value] : cond) {
    if (const CondOp* op = cond_ops_.Find(key); op != nullptr) {
      parts.push_back(op->compile(*this, value));
    } else {
      parts.push_back(CompileField(key, value));
    }
  }
  return AllOf(std::move(parts));
}

Condition CondCompiler::CompileField(const std::string& field, const Value& value) const {
  // Resolving first lets a variable that holds an operator object compile as operators; any other
  // value is shorthand for "$eq".
  Value v = Resolve(value);
  if (v.Is(types::kOp) || (IsCondObject(v) && AllOperatorKeys(v.map()))) {
    return CompileOperators(field, v.map());
  }
  // Find's result is used without a null test, so the field operator set must contain "$eq".
  return field_ops_.Find("$eq")->compile(*this, field, v);
}

Condition CondCompiler::CompileOperators(const std::string& field, const Map& ops) const {
  // All names are looked up before the first compile, so {"$eq":1,"$zz":2} yields the false
  // condition without running any compile function. found keeps the map's order, which lets the
  // second loop pair each operator with its operand by index.
  std::vector<const FieldOp*> found;
  found.reserve(ops.size());
  for (const auto& entry : ops) {
    const FieldOp* op = field_ops_.Find(entry.first);
    if (op == nullptr) return AlwaysFalse();  // one unknown operator spoils the whole object
    found.push_back(op);
  }
  std::vector<Condition> parts;
  parts.reserve(ops.size());
  std::size_t i = 0;
  for (const auto& entry : ops) parts.push_back(found[i++]->compile(*this, field, entry.second));
  return AllOf(std::move(parts));
}

}  // namespace tavrel
