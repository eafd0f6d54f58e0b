#ifndef KOLVARINE_INTERNAL_CONFIG_READERS_H_
#define KOLVARINE_INTERNAL_CONFIG_READERS_H_

// The readers of the loader. An unset or empty variable, or a value that does not
// parse, keeps the default: a typo in a number never stops the server.

#include <optional>
#include <string_view>

#include "internal/config/config.h"

namespace kolvarine::config {

// A decimal integer with an optional sign, the whole text, within 64 bits.
std::optional<int64_t> ParseInt(std::string_view text);
// A 64-bit real, the whole text ("3.7", "-1e3", "+inf").
std::optional<double> ParseFloat(std::string_view text);
// One of 1, t, T, TRUE, true, True (true) or 0, f, F, FALSE, false, False (false).
std::optional<bool> ParseBool(std::string_view text);

Text Optional(const Lookup& env, const char* key, Text default_value);
Int OptionalInt(const Lookup& env, const char* key, Int default_value);
Real OptionalFloat(const Lookup& env, const char* key, Real default_value);
Bool OptionalBool(const Lookup& env, const char* key, Bool default_value);

}  // namespace kolvarine::config

#endif  // KOLVARINE_INTERNAL_CONFIG_READERS_H_
