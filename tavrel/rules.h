// Rule records and the forms in which rules arrive: JSON rules as callers write
// them, packed rule arrays as they are stored, and the raw rules that the
// builder keeps (one action on one subject type each).
#ifndef TAVREL_RULES_H_
#define TAVREL_RULES_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/value.h"

namespace tavrel {

// A list that the JSON form may also give as one string or null.
using StringOrSlice = std::vector<std::string>;

// One rule as callers write it; it names several actions and subject types.
struct JSONRule {
  StringOrSlice action;
  StringOrSlice subject;
  StringOrSlice fields;
  std::optional<Map> conditions;  // a Cond; absent when the rule has none
  bool inverted = false;
  std::string reason;
};

// One rule in packed array form: [action, subject, conditions, inverted,
// fields, reason], each position optional.
using PackedRule = List;

// One rule for exactly one action and one subject type. Raw rules made from
// one JSON rule share its processed conditions and its fields.
struct RawRule {
  std::string action;
  std::string subject_type;
  bool inverted = false;
  std::shared_ptr<const Map> conditions;                   // null when absent
  std::shared_ptr<const std::vector<std::string>> fields;  // null when there are none
  std::string reason;
};

// One JSON rule per packed rule, in order. Never fails: an unusable position
// takes its default.
std::vector<JSONRule> UnpackRules(const std::vector<PackedRule>& packed);

// The variable name of a text that as a whole reads {{ .name }}.
std::optional<std::string> ParseVarRef(std::string_view text);

// A copy of a condition map in which every plain string naming a variable has
// become a VarRef, through plain maps and plain lists at any depth.
Map ProcessConditions(const Map& conditions);
Value ProcessValue(const Value& value);

}  // namespace tavrel

#endif  // TAVREL_RULES_H_
