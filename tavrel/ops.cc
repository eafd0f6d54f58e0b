/*
 * Turns a two-value predicate into a field operator and validates operands that hold condition
 * objects. Compiling resolves the operand once; the resulting condition reads the field anew for
 * each subject it is given.
 */
#include "tavrel/ops.h"

#include <string>
#include <utility>

#include "tavrel/internal/field.h"

namespace tavrel {

FieldOp Compare(std::function<bool(const Value& field, const Value& operand)> pred) {
  FieldOp op;
  if (!pred) return op;  // no compile step: Build refuses the set
  op.compile = [pred = std::move(pred)](const CompileCtx& ctx, std::string_view field,
                                        const Value& operand) -> Condition {
    // Name and operand are captured by value, since the condition outlives the references handed
    // to compile.
    return [pred, field = std::string(field), operand = ctx.Resolve(operand)](const Subject& s) {
      Value scratch;
      return pred(FieldReader::Get(s, field, scratch), operand);
    };
  };
  return op;
}

void ValidateCondConstraint(ValidateCtx& ctx, const Value& operand) {
  if (IsCondObject(operand)) ctx.ValidateCond(operand.map(), ctx.Path());
}

void ValidateCondSliceConstraint(ValidateCtx& ctx, const Value& operand) {
  if (!operand.Is(types::kList)) return;
  // A copy, so that base does not depend on the storage behind the view during the nested calls.
  const std::string base(ctx.Path());
  const List& elements = operand.list();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (IsCondObject(elements[i])) {
      ctx.ValidateCond(elements[i].map(), base + "[" + std::to_string(i) + "]");
    }
  }
}

}  // namespace tavrel
