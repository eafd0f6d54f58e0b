#include "internal/config/quote.h"

#include <cstdint>

#include <fmt/format.h>

namespace kolvarine::config {
namespace {

// Decodes one UTF-8 sequence at the front of `text`; returns its length, or 0 when
// the bytes are not a valid, shortest-form encoding of a scalar value.
size_t DecodeRune(std::string_view text, uint32_t& rune) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(0);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, rune = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, rune = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, rune = b0 & 0x07;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

// Characters that print nothing visible: controls, format characters and the
// spaces other than U+0020.
bool Invisible(uint32_t r) {
  return r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
         (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB);
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    uint32_t rune = 0;
    size_t len = DecodeRune(text, rune);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (rune) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (!Invisible(rune)) {
          out.append(text.substr(0, len));
        } else if (rune < 0x80) {
          out += fmt::format("\\x{:02x}", rune);
        } else {
          out += fmt::format("\\u{:04x}", rune);
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

}  // namespace kolvarine::config
