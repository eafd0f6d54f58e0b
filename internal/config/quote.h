#ifndef KOLVARINE_INTERNAL_CONFIG_QUOTE_H_
#define KOLVARINE_INTERNAL_CONFIG_QUOTE_H_

#include <string>
#include <string_view>

namespace kolvarine::config {

// `text` in double quotes, with backslash escapes for quotes, backslashes, control
// characters, invisible characters (\u....) and bytes that are not UTF-8 (\x..), so
// that a problem text shows exactly what was set.
std::string Quote(std::string_view text);

}  // namespace kolvarine::config

#endif  // KOLVARINE_INTERNAL_CONFIG_QUOTE_H_
