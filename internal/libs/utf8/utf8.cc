/*
 * Decodes one character by taking the length from its lead byte, gathering six bits from each
 * continuation byte, then checking the value's range.
 */
#include "internal/libs/utf8/utf8.h"

namespace kolvarine::utf8 {

size_t Decode(std::string_view text, uint32_t& rune) {
  if (text.empty()) return 0;
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t len;
  uint32_t cp;
  if (lead < 0x80) {
    rune = lead;
    return 1;
  } else if (lead >= 0xc2 && lead <= 0xdf) {  // 0xc0 and 0xc1 only start overlong forms
    len = 2;
    cp = lead & 0x1f;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    len = 3;
    cp = lead & 0x0f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {  // past 0xf4 lies beyond U+10FFFF
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, which indexes up to len - 1.
  if (text.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    // For e2 82 ac, cp goes 0x2, 0x82, 0x20ac.
    cp = cp << 6 | (byte(i) & 0x3f);
  }
  // e0 9f bf gives 0x7ff, which fits two bytes, so it is refused.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  rune = cp;
  return len;
}

}  // namespace kolvarine::utf8
