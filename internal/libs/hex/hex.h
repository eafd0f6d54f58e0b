#ifndef KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
#define KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_

// Reading hexadecimal text (UUIDs, bytea values, percent-escapes in URLs).

namespace kolvarine::hex {

// The value of hex digit `c` (either case), or -1 when it is not one.
int DigitValue(char c);

}  // namespace kolvarine::hex

#endif  // KOLVARINE_INTERNAL_LIBS_HEX_HEX_H_
