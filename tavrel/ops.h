// The operator language of conditions and the registries through which callers
// extend it.
//
// A field operator ("$eq", "$in", ...) tests one field of a subject against an
// operand; a condition operator ("$and", "$or", "$not") combines conditions.
// Both compile once per rule into a `Condition` and may validate their operand
// when the ability is built.
#ifndef TAVREL_OPS_H_
#define TAVREL_OPS_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavrel/value.h"

namespace tavrel {

// A compiled predicate on a subject.
using Condition = std::function<bool(const Subject&)>;

// Handed to every Compile.
class CompileCtx {
 public:
  virtual ~CompileCtx() = default;
  // Compiles a nested condition object.
  virtual Condition Compile(const Map& cond) const = 0;
  // A variable reference becomes its variable's value (or the unresolved
  // marker); every other value is returned unchanged.
  virtual Value Resolve(const Value& value) const = 0;
};

// Handed to every Validate.
class ValidateCtx {
 public:
  virtual ~ValidateCtx() = default;
  virtual void ValidateCond(const Map& cond, std::string_view path) = 0;
  virtual void ValidateValue(const Value& value, std::string_view path) = 0;
  // The path of the operand being validated.
  virtual std::string_view Path() const = 0;
  // The messages of the running validation.
  virtual std::vector<std::string>& Errs() = 0;
};

using ValidateFn = std::function<void(ValidateCtx& ctx, const Value& operand)>;

struct FieldOp {
  std::function<Condition(const CompileCtx& ctx, std::string_view field, const Value& operand)>
      compile;
  ValidateFn validate;  // may be empty
};

struct CondOp {
  std::function<Condition(const CompileCtx& ctx, const Value& operand)> compile;
  ValidateFn validate;  // may be empty
};

// An operator registry. Every method returns a new set and leaves this one as
// it is.
template <class Op>
class OpSet {
 public:
  using Entries = std::map<std::string, Op, std::less<>>;

  OpSet() = default;
  explicit OpSet(Entries entries) : entries_(std::move(entries)) {}

  OpSet Clone() const { return *this; }

  OpSet With(std::string name, Op op) const {
    OpSet copy = *this;
    copy.entries_.insert_or_assign(std::move(name), std::move(op));
    return copy;
  }

  // The entries of both; other's entry wins on a shared name.
  OpSet WithAll(const OpSet& other) const {
    OpSet copy = *this;
    for (const auto& [name, op] : other.entries_) copy.entries_.insert_or_assign(name, op);
    return copy;
  }

  OpSet Without(std::initializer_list<std::string_view> names) const {
    OpSet copy = *this;
    for (std::string_view name : names) {
      auto it = copy.entries_.find(name);
      if (it != copy.entries_.end()) copy.entries_.erase(it);
    }
    return copy;
  }

  const Op* Find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  const Entries& entries() const { return entries_; }

 private:
  Entries entries_;
};

using FieldOps = OpSet<FieldOp>;
using CondOps = OpSet<CondOp>;

// The fourteen default field operators, built afresh on each call.
FieldOps DefaultFieldOps();
// "$and", "$or" and "$not".
CondOps DefaultCondOps();

// Wraps pred(field value, operand) into a field operator without validation.
// The operand is resolved once, when the rule compiles.
FieldOp Compare(std::function<bool(const Value& field, const Value& operand)> pred);

// Validates an operand that is a `Cond` or exactly a plain map as a condition
// object; accepts anything else.
void ValidateCondConstraint(ValidateCtx& ctx, const Value& operand);
// Validates each object element of an operand that is exactly a plain list as a
// condition object, at path[i]; accepts anything else.
void ValidateCondSliceConstraint(ValidateCtx& ctx, const Value& operand);

// A `Cond` or exactly a plain map: what may stand for a condition object.
inline bool IsCondObject(const Value& v) { return v.Is(types::kCond) || v.Is(types::kMap); }

}  // namespace tavrel

#endif  // TAVREL_OPS_H_
