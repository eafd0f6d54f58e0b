// The condition compiler of an ability: validates rule conditions when the
// ability is built and compiles each rule's condition at its first evaluation.
// Not part of the public interface.
#ifndef TAVREL_COMPILER_H_
#define TAVREL_COMPILER_H_

#include <memory>
#include <string>
#include <vector>

#include "tavrel/ops.h"
#include "tavrel/rules.h"
#include "tavrel/value.h"

namespace tavrel {

class CondCompiler final : public CompileCtx {
 public:
  CondCompiler(FieldOps field_ops, CondOps cond_ops, std::shared_ptr<const Map> vars)
      : field_ops_(std::move(field_ops)), cond_ops_(std::move(cond_ops)), vars_(std::move(vars)) {}

  // Messages for every problem of every rule; empty when all pass.
  std::vector<std::string> Validate(const std::vector<RawRule>& rules) const;

  Condition Compile(const Map& cond) const override;
  Value Resolve(const Value& value) const override;

  const FieldOps& field_ops() const { return field_ops_; }
  const CondOps& cond_ops() const { return cond_ops_; }
  bool HasVar(std::string_view name) const { return vars_ != nullptr && vars_->contains(name); }

 private:
  Condition CompileField(const std::string& field, const Value& value) const;
  Condition CompileOperators(const std::string& field, const Map& ops) const;

  FieldOps field_ops_;
  CondOps cond_ops_;
  std::shared_ptr<const Map> vars_;
};

// The value that a reference naming no variable resolves to: equal to nothing.
const Value& UnresolvedMarker();

// %q quoting: double quotes, backslash escapes for quotes, backslashes
// and control characters, \x escapes for bytes that are not UTF-8.
std::string Quote(std::string_view text);

// True when every key begins with "$" (also for an empty map).
bool AllOperatorKeys(const Map& m);

}  // namespace tavrel

#endif  // TAVREL_COMPILER_H_
