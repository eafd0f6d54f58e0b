#ifndef KOLVARINE_INTERNAL_LIBS_UTF8_UTF8_H_
#define KOLVARINE_INTERNAL_LIBS_UTF8_UTF8_H_

// Strict UTF-8 decoding, shared by the writers that escape text (JSON bodies and
// log lines, quoted settings) and must tell valid characters from stray bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kolvarine::utf8 {

// Decodes the character at the front of `text` into `rune` and returns its length
// in bytes, or 0 when `text` is empty or does not start with the valid,
// shortest-form encoding of a scalar value (overlong forms, surrogates, values past
// U+10FFFF and cut-off sequences are invalid). `rune` is left unchanged on 0.
size_t Decode(std::string_view text, uint32_t& rune);

}  // namespace kolvarine::utf8

#endif  // KOLVARINE_INTERNAL_LIBS_UTF8_UTF8_H_
