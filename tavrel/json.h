// The JSON forms of rules and values. Decoding yields only null, booleans,
// 64-bit floats (every JSON number), plain strings, plain lists and plain maps,
// and refuses texts nested deeper than kMaxJSONDepth.
#ifndef TAVREL_JSON_H_
#define TAVREL_JSON_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/error.h"
#include "tavrel/rules.h"
#include "tavrel/value.h"

namespace tavrel {

inline constexpr std::size_t kMaxJSONDepth = 64;

// A JSON rule list. Keys match fields without regard to letter case; unknown
// keys are ignored.
Result<std::vector<JSONRule>> DecodeRules(std::string_view json);

// A JSON array of packed rules, as custom roles store them.
Result<std::vector<PackedRule>> DecodePackedRules(std::string_view json);

// Any JSON text as a plain value.
Result<Value> DecodeValue(std::string_view json);

// null, a string or an array of strings (a null element reads as "").
Result<StringOrSlice> UnmarshalStringOrSlice(std::string_view json);

// One object per rule with the keys "action", "subject", "fields",
// "conditions", "inverted", "reason", none left out; an empty list and absent
// conditions are written as null. DecodeRules reads it back.
std::string EncodeRules(const std::vector<JSONRule>& rules);

// A value as JSON: numbers of every kind as numbers (non-finite floats as
// null), text kinds as strings (a VarRef as "{{ .name }}"), lists, maps, and
// records as null.
std::string EncodeValue(const Value& value);

}  // namespace tavrel

#endif  // TAVREL_JSON_H_
