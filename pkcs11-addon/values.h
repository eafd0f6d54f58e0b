// Conversions that need no JavaScript runtime: number narrowing, CK_DATE and
// fixed-width text fields. Kept apart so that they can be tested natively.
#ifndef KOLVARINE_PKCS11_ADDON_VALUES_H_
#define KOLVARINE_PKCS11_ADDON_VALUES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kolvarine::pkcs11addon {

// The ECMAScript ToUint32 rule: truncation, then modulo 2^32; NaN and the
// infinities give 0. Defined for every double (a plain cast is not).
uint32_t ToUint32(double value);

// The same rule modulo 2^64, for the full-width numbers of mechanism parameters.
uint64_t ToUint64(double value);

// Fills an 8-byte CK_DATE from at least 8 bytes of text: year from bytes 0-3,
// month from 4-5, day from 6-7, each copied up to its first zero byte and
// filled up with zero bytes.
void PackDate(const uint8_t* data, uint8_t out[8]);

// Re-formats an 8-byte CK_DATE as read back from a module: each field is read
// as a decimal number (leading blanks skipped, stops at a non-digit, no digits
// gives 0) and printed again as "YYYYMMDD".
void NormaliseDate(const uint8_t in[8], uint8_t out[8]);

// A blank-padded field of `width` bytes, cut when the text is longer.
std::string PadField(std::string_view text, size_t width);

// The bytes of a fixed-width field up to its first NUL (all of them without one).
std::string_view UntilNul(const uint8_t* data, size_t width);

}  // namespace kolvarine::pkcs11addon

#endif  // KOLVARINE_PKCS11_ADDON_VALUES_H_
