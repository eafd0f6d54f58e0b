#ifndef KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
#define KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_

// Reading and writing hexadecimal text (UUIDs, bytea values, percent-escapes in
// URLs, digests in keys).

#include <string>
#include <string_view>

namespace kolvarine::hex {

// The value of hex digit `c` (either case), or -1 when it is not one.
int DigitValue(char c);

// `bytes` as lower-case hex digits, two per byte.
std::string Encode(std::string_view bytes);

}  // namespace kolvarine::hex

#endif  // KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
