// The default field and condition operators.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tavrel/internal/compare/compare.h"
#include "tavrel/internal/field.h"
#include "tavrel/ops.h"
#include "tavrel/striped_regex.h"

namespace tavrel {
namespace {

using compare::Contains;
using compare::Equal;

// Regular expressions compile with at most this much memory, so that a hostile
// pattern cannot grow a process; a pattern that needs more does not compile.
constexpr std::int64_t kRegexMaxMem = 1 << 20;
// RE2 parses a pattern without that bound, in memory that grows with the
// pattern's length (some 11 KB for each Unicode class such as \pL), so longer
// patterns do not compile either.
constexpr std::size_t kRegexMaxPattern = 1024;

Condition AlwaysTrue() {
  return [](const Subject&) { return true; };
}
Condition AlwaysFalse() {
  return [](const Subject&) { return false; };
}

using Pred = bool (*)(const Value& field, const Value& operand);

// Like the public Compare, with a plain function pointer: one indirection less
// on every evaluation.
FieldOp FromPred(Pred pred) {
  FieldOp op;
  op.compile = [pred](const CompileCtx& ctx, std::string_view field,
                      const Value& operand) -> Condition {
    return [pred, field = std::string(field), operand = ctx.Resolve(operand)](const Subject& s) {
      Value scratch;
      return pred(FieldReader::Get(s, field, scratch), operand);
    };
  };
  return op;
}

// The strings of an operand that holds only plain strings: the operand itself
// when single, else its list elements (of a list of any exact type). None for
// any other operand.
std::optional<std::vector<std::string>> PlainStrings(const Value& v, bool list) {
  if (!list) {
    if (!v.Is(types::kString)) return std::nullopt;
    return std::vector<std::string>{std::string(v.string_value())};
  }
  if (v.kind() != Kind::kList) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.list().size());
  for (const Value& element : v.list()) {
    if (!element.Is(types::kString)) return std::nullopt;
    out.emplace_back(element.string_value());
  }
  return out;
}

// How an operator of Equal or list membership may fold a plain-string operand.
struct Fold {
  bool list;     // "$in"/"$nin": the operand is a list of candidates
  bool negated;  // "$ne"/"$nin"
};

// Like FromPred, but an operand of plain strings only is compared byte for
// byte: Equal holds between a plain string and a field only when the field is
// a plain string with the same bytes (loose comparison concerns numbers
// alone), so the general comparison need not run on each evaluation.
FieldOp FoldedPred(Pred pred, Fold fold) {
  FieldOp op;
  op.compile = [pred, fold](const CompileCtx& ctx, std::string_view field,
                            const Value& operand) -> Condition {
    Value resolved = ctx.Resolve(operand);
    std::optional<std::vector<std::string>> strings = PlainStrings(resolved, fold.list);
    if (!strings) {
      return [pred, field = std::string(field), operand = std::move(resolved)](const Subject& s) {
        Value scratch;
        return pred(FieldReader::Get(s, field, scratch), operand);
      };
    }
    return [field = std::string(field), strings = std::move(*strings),
            negated = fold.negated](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      bool found = false;
      if (x.Is(types::kString)) {
        std::string_view text = x.string_value();
        for (const std::string& candidate : strings) {
          if (candidate == text) {
            found = true;
            break;
          }
        }
      }
      return found != negated;
    };
  };
  return op;
}

bool Gt(const Value& x, const Value& v) { return compare::Compare(x, v) == 1; }
bool Gte(const Value& x, const Value& v) {
  int c = compare::Compare(x, v);
  return c == 0 || c == 1;
}
bool Lt(const Value& x, const Value& v) { return compare::Compare(x, v) == -1; }
bool Lte(const Value& x, const Value& v) {
  int c = compare::Compare(x, v);
  return c == -1 || c == 0;
}

bool Exists(const Value& x, const Value& v) {
  if (!v.Is(types::kBool)) return false;
  return v.bool_value() ? !x.is_null() : x.is_null();
}

// The length a "$size" operand asks for; none when no length can match.
std::optional<std::uint64_t> SizeOperand(const Value& v) {
  if (v.Is(types::kInt)) {
    if (v.int_value() < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v.int_value());
  }
  if (v.Is(types::kFloat64)) {
    double n = std::trunc(v.float_value());
    // NaN, infinities, negatives and values beyond any length never match.
    if (!(n >= 0 && n < 0x1p63)) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  // Other numeric kinds count only as the length 0.
  if (v.IsNumeric() && v.ToDouble() == 0) return 0;
  return std::nullopt;
}

FieldOp SizeOp() {
  FieldOp op;
  op.compile = [](const CompileCtx& ctx, std::string_view field,
                  const Value& operand) -> Condition {
    std::optional<std::uint64_t> n = SizeOperand(ctx.Resolve(operand));
    if (!n) return AlwaysFalse();
    return [field = std::string(field), n = *n](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      switch (x.kind()) {
        case Kind::kList:
          return x.list().size() == n;
        case Kind::kMap:
          return x.map().size() == n;
        case Kind::kString:
          return x.string_value().size() == n;
        default:
          return false;
      }
    };
  };
  return op;
}

FieldOp RegexOp() {
  FieldOp op;
  op.compile = [](const CompileCtx& ctx, std::string_view field,
                  const Value& operand) -> Condition {
    Value pattern = ctx.Resolve(operand);
    if (!pattern.Is(types::kString) || pattern.string_value().size() > kRegexMaxPattern) {
      return AlwaysFalse();
    }
    std::shared_ptr<const StripedRegex> re =
        StripedRegex::Compile(pattern.string_value(), kRegexMaxMem);
    if (re == nullptr) return AlwaysFalse();
    return [field = std::string(field), re = std::move(re)](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      return x.Is(types::kString) && re->Search(x.string_value());
    };
  };
  return op;
}

// The element condition of "$elemMatch" and "$all": an object operand compiles
// as a condition object, anything else is always true.
Condition ElementCondition(const CompileCtx& ctx, const Value& operand) {
  if (IsCondObject(operand)) return ctx.Compile(operand.map());
  return AlwaysTrue();
}

// 1 when the element satisfies cond, 0 when it does not, -1 when it is no
// subject at all.
int MatchElement(const Condition& cond, const Value& element) {
  if (element.Is(types::kMap) || element.Is(types::kMapSubject)) {
    return cond(MapSubject(element.map())) ? 1 : 0;
  }
  if (const Object* object = element.object(); object != nullptr) {
    if (const Subject* subject = object->AsSubject(); subject != nullptr) {
      return cond(*subject) ? 1 : 0;
    }
  }
  return -1;
}

FieldOp ElemMatchOp() {
  FieldOp op;
  op.compile = [](const CompileCtx& ctx, std::string_view field,
                  const Value& operand) -> Condition {
    return [field = std::string(field), cond = ElementCondition(ctx, operand)](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      if (x.kind() != Kind::kList) return false;
      for (const Value& element : x.list()) {
        if (MatchElement(cond, element) == 1) return true;
      }
      return false;
    };
  };
  op.validate = ValidateCondConstraint;
  return op;
}

FieldOp AllOp() {
  FieldOp op;
  op.compile = [](const CompileCtx& ctx, std::string_view field,
                  const Value& operand) -> Condition {
    return [field = std::string(field), cond = ElementCondition(ctx, operand)](const Subject& s) {
      Value scratch;
      const Value& x = FieldReader::Get(s, field, scratch);
      if (x.kind() != Kind::kList || x.list().empty()) return false;
      for (const Value& element : x.list()) {
        if (MatchElement(cond, element) != 1) return false;
      }
      return true;
    };
  };
  op.validate = ValidateCondConstraint;
  return op;
}

// The elements of a "$and" or "$or" operand; none when it is no plain list.
std::optional<std::vector<Condition>> CompileElements(const CompileCtx& ctx, const Value& operand) {
  if (!operand.Is(types::kList)) return std::nullopt;
  std::vector<Condition> parts;
  parts.reserve(operand.list().size());
  for (const Value& element : operand.list()) {
    parts.push_back(IsCondObject(element) ? ctx.Compile(element.map()) : AlwaysTrue());
  }
  return parts;
}

CondOp AndOp() {
  CondOp op;
  op.compile = [](const CompileCtx& ctx, const Value& operand) -> Condition {
    auto parts = CompileElements(ctx, operand);
    if (!parts) return AlwaysFalse();
    return [parts = std::move(*parts)](const Subject& s) {
      for (const Condition& part : parts) {
        if (!part(s)) return false;
      }
      return true;
    };
  };
  op.validate = ValidateCondSliceConstraint;
  return op;
}

CondOp OrOp() {
  CondOp op;
  op.compile = [](const CompileCtx& ctx, const Value& operand) -> Condition {
    auto parts = CompileElements(ctx, operand);
    if (!parts) return AlwaysFalse();
    return [parts = std::move(*parts)](const Subject& s) {
      for (const Condition& part : parts) {
        if (part(s)) return true;
      }
      return false;
    };
  };
  op.validate = ValidateCondSliceConstraint;
  return op;
}

CondOp NotOp() {
  CondOp op;
  op.compile = [](const CompileCtx& ctx, const Value& operand) -> Condition {
    // A non-object operand is an absent condition (always true), negated.
    if (!IsCondObject(operand)) return AlwaysFalse();
    return [inner = ctx.Compile(operand.map())](const Subject& s) { return !inner(s); };
  };
  op.validate = ValidateCondConstraint;
  return op;
}

}  // namespace

FieldOps DefaultFieldOps() {
  FieldOps::Entries ops;
  ops.emplace("$eq", FoldedPred([](const Value& x, const Value& v) { return Equal(x, v); },
                                {.list = false, .negated = false}));
  ops.emplace("$ne", FoldedPred([](const Value& x, const Value& v) { return !Equal(x, v); },
                                {.list = false, .negated = true}));
  ops.emplace("$gt", FromPred(Gt));
  ops.emplace("$gte", FromPred(Gte));
  ops.emplace("$lt", FromPred(Lt));
  ops.emplace("$lte", FromPred(Lte));
  ops.emplace("$in", FoldedPred([](const Value& x, const Value& v) { return Contains(v, x); },
                                {.list = true, .negated = false}));
  ops.emplace("$nin", FoldedPred([](const Value& x, const Value& v) { return !Contains(v, x); },
                                 {.list = true, .negated = true}));
  ops.emplace("$regex", RegexOp());
  ops.emplace("$contains", FromPred([](const Value& x, const Value& v) { return Contains(x, v); }));
  ops.emplace("$exists", FromPred(Exists));
  ops.emplace("$size", SizeOp());
  ops.emplace("$elemMatch", ElemMatchOp());
  ops.emplace("$all", AllOp());
  return FieldOps(std::move(ops));
}

CondOps DefaultCondOps() {
  CondOps::Entries ops;
  ops.emplace("$and", AndOp());
  ops.emplace("$or", OrOp());
  ops.emplace("$not", NotOp());
  return CondOps(std::move(ops));
}

}  // namespace tavrel
