/*
 * Turns JSON text into rules, packed rules and plain values, and writes rules and values back as
 * JSON. Decoding runs in stages: RepairStrings patches the text, Boost.JSON's parser drives
 * Handler to build a tree, and ToRule, ToValue or ToStringOrSlice converts that tree. The first
 * failure ends a decode and is returned as an Error, with no partial result. Encoding needs no
 * tree; the Append functions add text to the end of one shared output string.
 */
#include "tavrel/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/json/value_stack.hpp>

#include "tavrel/utf8.h"

namespace tavrel {
namespace {

namespace bj = boost::json;

// The three number kinds share one name, since error messages speak of JSON types and not of how a
// number is stored.
const char* JSONTypeName(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null:
      return "null";
    case bj::kind::bool_:
      return "bool";
    case bj::kind::int64:
    case bj::kind::uint64:
    case bj::kind::double_:
      return "number";
    case bj::kind::string:
      return "string";
    case bj::kind::array:
      return "array";
    case bj::kind::object:
      return "object";
  }
  return "value";
}

// Given an object where DecodeRules wants a list, the text is "json: cannot unmarshal object into
// a rule list".
Error TypeError(const bj::value& v, std::string_view target) {
  return Error(std::string("json: cannot unmarshal ") + JSONTypeName(v) + " into " +
               std::string(target));
}

// Where a JSON number text's first significant digit stands, as a power of
// ten (12 gives 2, 0.5 gives 0, 0.05 gives -1), exponent included and
// saturated: positive for a number too large, otherwise for one too small.
long long Magnitude(std::string_view text) {
  // The bounds check is part of the test, so each scan below stops at the end of the text without
  // a check of its own.
  auto digit = [&text](std::size_t i) {
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
  };
  std::size_t i = text.starts_with('-') ? 1 : 0;
  long long position = 0;
  bool significant = false;
  for (; digit(i); ++i) {
    // Leading zeros do not count: in 0.05 the integer part leaves position at 0, the first
    // fraction digit lowers it to -1, and the 5 ends the search.
    significant = significant || text[i] != '0';
    if (significant) ++position;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; digit(i); ++i) {
      // Once a significant digit is found, later fraction digits cannot move it, so they are only
      // stepped over to reach the exponent.
      if (significant) continue;
      if (text[i] == '0') {
        --position;
      } else {
        significant = true;
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; digit(i); ++i) {
      // Growth stops once the exponent reaches 1'000'000'000, so it stays below ten billion and
      // cannot overflow a long long, however many digits the text has.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  // The two parts must be added before judging the size: 0.001e400 gives -2 + 400 = 398, too large
  // in spite of its small leading part.
  return position + exponent;
}

// Builds a boost::json::value like the library's own parser, except that every
// number is converted from its text with correct rounding (the library's
// conversion may be off by one unit in the last place) and a number too large
// for a 64-bit float fails the parse instead of becoming infinite.
class Handler {
 public:
  // basic_parser reads these four limits from its handler and fails the parse when a container,
  // key or string goes beyond them.
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  bj::value_stack st;
  std::string number;          // the text of the number being read
  std::string number_too_big;  // set when a number overflowed

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return true; }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    st.push_object(n);  // a repeated key keeps its last value
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    st.push_array(n);
    return true;
  }
  // Parts of a key or string pile up on the stack as characters, and the closing on_key or
  // on_string call joins them with its own last part.
  bool on_key_part(bj::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, boost::system::error_code&) {
    st.push_key(s);
    return true;
  }
  bool on_string_part(bj::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, boost::system::error_code&) {
    st.push_string(s);
    return true;
  }
  // A number may arrive in pieces, so its text is gathered here until one of the three calls below
  // delivers the last piece.
  bool on_number_part(bj::string_view s, boost::system::error_code&) {
    number.append(s.data(), s.size());
    return true;
  }
  // The number converted by the library is ignored in all three calls; OnNumber converts the text
  // again, so integers end up as 64-bit floats too.
  bool on_int64(std::int64_t, bj::string_view s, boost::system::error_code& ec) {
    return OnNumber(s, ec);
  }
  bool on_uint64(std::uint64_t, bj::string_view s, boost::system::error_code& ec) {
    return OnNumber(s, ec);
  }
  bool on_double(double, bj::string_view s, boost::system::error_code& ec) {
    return OnNumber(s, ec);
  }
  bool on_bool(bool b, boost::system::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    st.push_null();
    return true;
  }
  bool on_comment_part(bj::string_view, boost::system::error_code&) { return true; }
  bool on_comment(bj::string_view, boost::system::error_code&) { return true; }

 private:
  // Completes the text, converts it and pushes one double. Every path leaves number empty, or the
  // next number would be appended to this one's digits.
  bool OnNumber(bj::string_view last, boost::system::error_code& ec) {
    number.append(last.data(), last.size());
    double d = 0;
    auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), d);
    // from_chars reports overflow and underflow with the same code and leaves d alone, so
    // Magnitude tells them apart: 1e400 gives 401 and fails, 1e-400 gives -399 and becomes zero.
    if (err == std::errc::result_out_of_range) {
      if (Magnitude(number) > 0) {
        // The text is kept for Parse, which quotes it in the error; setting ec and returning false
        // stops the parser.
        number_too_big = std::move(number);
        number.clear();
        ec = bj::error::exponent_overflow;
        return false;
      }
      // The sign survives the rounding, so -1e-400 reads as -0.0.
      d = number.starts_with('-') ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (err != std::errc() || end != number.data() + number.size()) {
      number.clear();
      ec = bj::error::syntax;
      return false;
    }
    number.clear();
    st.push_double(d);
    return true;
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a "\uXXXX" escape at the start of s, or -1.
int Escape16(std::string_view s) {
  // Needing six characters also tells the caller that stepping six ahead stays within the text.
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = 2; i < 6; ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

// Inside JSON strings, invalid UTF-8 and escaped surrogates without their
// partner are not errors: each invalid byte, and each such escape, reads as
// U+FFFD. The parser refuses both, so they are replaced in the text first.
// Returns the repaired text, or nothing when the text needs no repair.
std::optional<std::string> RepairStrings(std::string_view json) {
  std::optional<std::string> out;
  std::size_t copied = 0;  // json[copied, i) is still to be copied into out
  auto replace = [&](std::size_t i, std::size_t n, std::string_view with) {
    // The copy is made at the first repair, so a text that needs none costs no allocation.
    if (!out) out.emplace().reserve(json.size() + 16);
    // Copies the untouched run before i, then the replacement, and moves copied past the n
    // replaced bytes. Calls must come in rising order of i, as the scan below makes them.
    out->append(json.substr(copied, i - copied)).append(with);
    copied = i + n;
  };
  bool in_string = false;
  for (std::size_t i = 0; i < json.size();) {
    const char c = json[i];
    if (!in_string) {
      // Outside strings only the opening quote matters; any other byte there is left for the
      // parser to judge.
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
    } else if (c == '\\') {
      const int unit = Escape16(json.substr(i));
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // The match above proved six characters from i, so this substr starts at the end of the
        // text at the latest; an empty rest gives -1.
        const int low = Escape16(json.substr(i + 6));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 12;
        } else {
          replace(i, 6, "\\ufffd");
          i += 6;
        }
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        replace(i, 6, "\\ufffd");
        i += 6;
      } else {
        // Skipping the escaped character keeps \" from ending the string. After a backslash at the
        // very end, i stands one past the text, which just ends the loop.
        i += 2;  // any other escape; the parser checks it
      }
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      char32_t rune = 0;
      const std::size_t n = DecodeRune(json.substr(i), rune);
      if (n == 0) {
        // One byte is replaced by the UTF-8 form of U+FFFD and the scan resumes at the next, so
        // two invalid bytes in a row give two replacements.
        replace(i, 1, "\xEF\xBF\xBD");
        ++i;
      } else {
        i += n;
      }
    } else {
      ++i;
    }
  }
  // Appends the rest after the last repair; without a repair nothing is built and the caller keeps
  // using its own text.
  if (out) out->append(json.substr(std::min(copied, json.size())));
  return out;
}

// Shared first stage of the Decode functions and UnmarshalStringOrSlice. The view json may point
// into repaired, so repaired has to live until parsing is done.
Result<bj::value> Parse(std::string_view text) {
  const std::optional<std::string> repaired = RepairStrings(text);
  const std::string_view json = repaired ? std::string_view(*repaired) : text;
  bj::parse_options options;
  options.max_depth = kMaxJSONDepth;
  bj::basic_parser<Handler> parser(options);
  // A value_stack has to be reset before anything is pushed on it.
  parser.handler().st.reset();
  boost::system::error_code ec;
  // The false says that no more input follows, so a text cut off in the middle is an error and not
  // a pause.
  std::size_t n = parser.write_some(false, json.data(), json.size(), ec);
  // The parser stops after one complete value, so leftover text, as in "1 2", has to be turned
  // into an error here.
  if (!ec && n < json.size()) ec = bj::error::extra_data;
  if (ec) {
    // Non-empty only after an overflow, where quoting the number tells more than the parser's own
    // message.
    if (!parser.handler().number_too_big.empty()) {
      return std::unexpected(Error("json: cannot unmarshal number " +
                                   parser.handler().number_too_big + " into a 64-bit float"));
    }
    return std::unexpected(Error("json: " + ec.message()));
  }
  return parser.handler().st.release();
}

// The parser bounds the depth, so this recursion is bounded too.
Value ToValue(const bj::value& v) {
  // Copies the tree into plain values, children before their parent, so the result keeps no
  // reference to the parser's memory.
  switch (v.kind()) {
    case bj::kind::null:
      return Value();
    case bj::kind::bool_:
      return Value::Bool(v.get_bool());
    case bj::kind::int64:
      return Value::Float64(static_cast<double>(v.get_int64()));
    case bj::kind::uint64:
      return Value::Float64(static_cast<double>(v.get_uint64()));
    case bj::kind::double_:
      return Value::Float64(v.get_double());
    case bj::kind::string:
      return Value::String(std::string(v.get_string()));
    case bj::kind::array: {
      List list;
      list.reserve(v.get_array().size());
      for (const bj::value& element : v.get_array()) list.push_back(ToValue(element));
      return Value::PlainList(std::move(list));
    }
    case bj::kind::object: {
      Map map;
      // A repeated key keeps its last value.
      for (const auto& entry : v.get_object()) {
        map.insert_or_assign(std::string(entry.key()), ToValue(entry.value()));
      }
      return Value::PlainMap(std::move(map));
    }
  }
  return Value();
}

const char kStringOrSliceError[] = "expected string or array of strings";

// One string becomes a list of one and null an empty list, so "a" and ["a"] decode alike. An
// element that is neither a string nor null fails the whole list.
Result<StringOrSlice> ToStringOrSlice(const bj::value& v) {
  StringOrSlice out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    out.emplace_back(v.get_string());
    return out;
  }
  if (!v.is_array()) return std::unexpected(Error(kStringOrSliceError));
  out.reserve(v.get_array().size());
  for (const bj::value& element : v.get_array()) {
    if (element.is_null()) {
      // A null element keeps its place as an empty string, so the positions and the length match
      // the JSON array.
      out.emplace_back();
    } else if (element.is_string()) {
      out.emplace_back(element.get_string());
    } else {
      return std::unexpected(Error(kStringOrSliceError));
    }
  }
  return out;
}

// The key with letter case folded as Unicode simple folding does for the
// letters of the rule keys: ASCII letters, and the long s (U+017F) and the
// Kelvin sign (U+212A), which fold to s and k.
std::string FoldKey(std::string_view key) {
  // Folding never lengthens a key: each character gives one byte, or its own bytes when it is left
  // alone.
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    // The long s takes two bytes; one is skipped here and the other by the loop's own step. The
    // Kelvin sign below takes three, so it skips two.
    if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

enum class Key { kAction, kSubject, kFields, kConditions, kInverted, kReason };

// The names are in lower case, as FoldKey leaves its ASCII letters; a name with a capital could
// not match a folded key.
constexpr std::pair<std::string_view, Key> kKeys[] = {
    {"action", Key::kAction},         {"subject", Key::kSubject},   {"fields", Key::kFields},
    {"conditions", Key::kConditions}, {"inverted", Key::kInverted}, {"reason", Key::kReason},
};

// An exact match first, then one without regard to letter case.
std::optional<Key> MatchKey(std::string_view key) {
  for (const auto& [name, k] : kKeys) {
    if (name == key) return k;
  }
  // A folded character comes from at most three bytes, so no key above 30 bytes can fold to the
  // ten letters of "conditions", the longest name. This spares folding long unknown keys.
  if (key.size() > 3 * std::string_view("conditions").size()) return std::nullopt;
  const std::string folded = FoldKey(key);
  for (const auto& [name, k] : kKeys) {
    if (name == folded) return k;
  }
  return std::nullopt;
}

// Fields are applied in the order of the object's entries, so with "Action" after "action" the
// later list replaces the earlier one. A null rule gives a default JSONRule.
Result<JSONRule> ToRule(const bj::value& v) {
  JSONRule rule;
  if (v.is_null()) return rule;
  if (!v.is_object()) return std::unexpected(TypeError(v, "a rule object"));
  for (const auto& entry : v.get_object()) {
    // Keys that differ only in case are separate entries in the parsed object, so one field can be
    // met more than once in this loop.
    std::optional<Key> key = MatchKey(entry.key());
    if (!key) continue;
    const bj::value& field = entry.value();
    switch (*key) {
      case Key::kAction:
      case Key::kSubject:
      case Key::kFields: {
        Result<StringOrSlice> list = ToStringOrSlice(field);
        if (!list) return std::unexpected(std::move(list.error()));
        StringOrSlice& target = *key == Key::kAction    ? rule.action
                                : *key == Key::kSubject ? rule.subject
                                                        : rule.fields;
        target = std::move(*list);
        break;
      }
      case Key::kConditions:
        if (field.is_null()) {
          // Null drops conditions gathered from an earlier spelling of the key, while null for
          // inverted or reason changes nothing.
          rule.conditions.reset();
        } else if (field.is_object()) {
          // A second conditions object (say "Conditions" after "conditions")
          // adds its keys to the first, as decoding into a map does.
          Map& target = rule.conditions ? *rule.conditions : rule.conditions.emplace();
          const Value decoded = ToValue(field);
          // On a key present in both objects the later value wins: {"a":1,"b":2} followed by
          // {"b":3} gives a as 1 and b as 3.
          for (const auto& [key, value] : decoded.map()) target.insert_or_assign(key, value);
        } else {
          return std::unexpected(TypeError(field, "field \"conditions\" of type object"));
        }
        break;
      case Key::kInverted:
        // Like every JSON decoder into a boolean field, null leaves it as it is.
        if (field.is_bool()) {
          rule.inverted = field.get_bool();
        } else if (!field.is_null()) {
          return std::unexpected(TypeError(field, "field \"inverted\" of type bool"));
        }
        break;
      case Key::kReason:
        if (field.is_string()) {
          rule.reason = std::string(field.get_string());
        } else if (!field.is_null()) {
          return std::unexpected(TypeError(field, "field \"reason\" of type string"));
        }
        break;
    }
  }
  return rule;
}

// The library's serializer adds the quotes and the escapes, so callers pass the raw text.
void AppendString(std::string& out, std::string_view s) {
  out += bj::serialize(bj::string_view(s.data(), s.size()));
}

void AppendNumber(std::string& out, double f) {
  // JSON has no form for infinities or NaN, so they are written as null and do not read back as
  // numbers.
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  char buf[32];
  // to_chars without a precision writes the shortest text that reads back as the same double, so
  // 0.1 stays 0.1 and 1.0 becomes 1. That is at most 24 characters, within the buffer.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f);
  out.append(buf, ec == std::errc() ? end : buf);
}

// A template, so that signed and unsigned values keep their own type: the largest 64-bit unsigned
// value would turn negative if passed as signed. The longest 64-bit integer takes 20 characters.
template <class Int>
void AppendInteger(std::string& out, Int i) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, ec == std::errc() ? end : buf);
}

// Calls itself for list elements and map values, with no depth limit of its own. Numbers are
// tested first because they span several kinds, which the switch would have to name one by one.
void AppendValue(std::string& out, const Value& v) {
  if (v.IsSignedInt()) return AppendInteger(out, v.int_value());
  if (v.IsUnsignedInt()) return AppendInteger(out, v.uint_value());
  if (v.IsFloat()) return AppendNumber(out, v.float_value());
  switch (v.kind()) {
    case Kind::kBool:
      out += v.bool_value() ? "true" : "false";
      return;
    case Kind::kString:
      // Reading the text back gives a plain string such as "{{ .id }}" and not a VarRef, because
      // decoding makes only plain strings.
      if (v.Is(types::kVarRef)) {
        AppendString(out, "{{ ." + std::string(v.string_value()) + " }}");
      } else {
        AppendString(out, v.string_value());
      }
      return;
    case Kind::kList: {
      // An empty list value is written as [], unlike an empty list in AppendList, which is written
      // as null.
      out += '[';
      bool first = true;
      for (const Value& element : v.list()) {
        if (!first) out += ',';
        first = false;
        AppendValue(out, element);
      }
      out += ']';
      return;
    }
    case Kind::kMap: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.map()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        AppendValue(out, value);
      }
      out += '}';
      return;
    }
    // Covers null itself and the kinds without a JSON form here.
    default:
      out += "null";
  }
}

// Writes null for an empty list, which ToStringOrSlice reads back as an empty list; a list of one
// stays an array.
void AppendList(std::string& out, const StringOrSlice& list) {
  if (list.empty()) {
    out += "null";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    AppendString(out, list[i]);
  }
  out += ']';
}

}  // namespace

Result<std::vector<JSONRule>> DecodeRules(std::string_view json) {
  Result<bj::value> parsed = Parse(json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<JSONRule> rules;
  // A top-level null counts as an empty list and not as an error.
  if (parsed->is_null()) return rules;
  if (!parsed->is_array()) return std::unexpected(TypeError(*parsed, "a rule list"));
  rules.reserve(parsed->get_array().size());
  for (const bj::value& element : parsed->get_array()) {
    Result<JSONRule> rule = ToRule(element);
    // One bad rule fails the whole decode, so a caller never gets a list with rules left out.
    if (!rule) return std::unexpected(std::move(rule.error()));
    rules.push_back(std::move(*rule));
  }
  return rules;
}

// Checks only that each element is an array or null; what stands inside a packed rule is not
// checked here.
Result<std::vector<PackedRule>> DecodePackedRules(std::string_view json) {
  Result<bj::value> parsed = Parse(json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  std::vector<PackedRule> rules;
  if (parsed->is_null()) return rules;
  if (!parsed->is_array()) return std::unexpected(TypeError(*parsed, "a packed rule list"));
  rules.reserve(parsed->get_array().size());
  for (const bj::value& element : parsed->get_array()) {
    if (element.is_null()) {
      // A null element becomes an empty packed rule, so the later rules keep their positions.
      rules.emplace_back();
    } else if (element.is_array()) {
      rules.push_back(ToValue(element).list());
    } else {
      return std::unexpected(TypeError(element, "a packed rule"));
    }
  }
  return rules;
}

Result<Value> DecodeValue(std::string_view json) {
  Result<bj::value> parsed = Parse(json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return ToValue(*parsed);
}

Result<StringOrSlice> UnmarshalStringOrSlice(std::string_view json) {
  Result<bj::value> parsed = Parse(json);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return ToStringOrSlice(*parsed);
}

// Writes the keys in a fixed order, so equal rules give equal text. Integers in conditions read
// back as 64-bit floats, so 2^53 + 1 does not survive a round trip.
std::string EncodeRules(const std::vector<JSONRule>& rules) {
  std::string out = "[";
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const JSONRule& rule = rules[i];
    if (i > 0) out += ',';
    out += "{\"action\":";
    AppendList(out, rule.action);
    out += ",\"subject\":";
    AppendList(out, rule.subject);
    out += ",\"fields\":";
    AppendList(out, rule.fields);
    out += ",\"conditions\":";
    if (rule.conditions) {
      // Cond wraps the map as a Value so that AppendValue can write it; present but empty
      // conditions give {}, absent ones null.
      AppendValue(out, Value::Cond(*rule.conditions));
    } else {
      out += "null";
    }
    out += ",\"inverted\":";
    out += rule.inverted ? "true" : "false";
    out += ",\"reason\":";
    // An empty reason is written as "", not as null.
    AppendString(out, rule.reason);
    out += '}';
  }
  out += ']';
  return out;
}

std::string EncodeValue(const Value& value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

}  // namespace tavrel
