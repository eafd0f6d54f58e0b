/*
 * Turns variable texts into typed settings in two layers: the Parse functions return nullopt for
 * what they do not accept in full, and the Optional ones replace that with the default. Empty text
 * does not parse, so unset variables need no case of their own. The Optional layer drops bad
 * values silently; code that must report them calls a Parse function itself.
 */
#include "internal/config/readers.h"

#include <charconv>
#include <limits>
#include <string>

namespace kolvarine::config {
namespace {

// from_chars takes no leading "+"; the environment's notation does.
std::string_view StripPlus(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return text;
}

}  // namespace

std::optional<int64_t> ParseInt(std::string_view text) {
  bool negative = false;
  std::string_view digits = StripPlus(text, negative);
  if (digits.empty()) return std::nullopt;
  // Stops "80.0", "0x50" and "++80" here, which leaves only overflow for from_chars to refuse.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  // The negative side reaches one further: a magnitude of 9223372036854775808 is valid only with a
  // minus. It maps straight to the minimum, since it has no positive int64_t to negate.
  if (magnitude > kMax + 1) return std::nullopt;
  return magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                               : -static_cast<int64_t>(magnitude);
}

std::optional<double> ParseFloat(std::string_view text) {
  bool negative = false;
  std::string_view rest = StripPlus(text, negative);
  // A second sign ("+-1") is not a number.
  if (rest.empty() || rest[0] == '+' || rest[0] == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // "4.2x" stops before the x and "1e999" is out of range; both are refused.
  if (ec != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<bool> ParseBool(std::string_view text) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

Text Optional(const Lookup& env, const char* key, Text default_value) {
  // Text has nothing to parse, so only an empty value selects the default; a single space is kept.
  std::string value = env(key);
  return value.empty() ? default_value : value;
}

Int OptionalInt(const Lookup& env, const char* key, Int default_value) {
  return ParseInt(env(key)).value_or(default_value);
}

Real OptionalFloat(const Lookup& env, const char* key, Real default_value) {
  return ParseFloat(env(key)).value_or(default_value);
}

Bool OptionalBool(const Lookup& env, const char* key, Bool default_value) {
  return ParseBool(env(key)).value_or(default_value);
}

}  // namespace kolvarine::config
