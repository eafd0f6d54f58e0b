#ifndef KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
#define KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_

// Reading and writing hexadecimal text (UUIDs, bytea values, percent-escapes in
// URLs, digests in keys). DigitValue is inline: it runs for every character of
// every UUID and bytea value a query returns.

#include <string>
#include <string_view>

namespace kolvarine::hex {

// The value of hex digit `c` (either case), or -1 when it is not one.
constexpr int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `bytes` as lower-case hex digits, two per byte.
std::string Encode(std::string_view bytes);

}  // namespace kolvarine::hex

#endif  // KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
