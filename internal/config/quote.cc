/*
 * Decodes a text one character at a time, copying what is visible and escaping the rest, so the
 * result stays on one line.
 */
#include "internal/config/quote.h"

#include <cstdint>

#include <fmt/format.h>

#include "internal/libs/utf8/utf8.h"

namespace kolvarine::config {
namespace {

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
    size_t len = utf8::Decode(text, rune);
    // A length of 0 marks bytes that do not decode. One byte is escaped and decoding resumes at
    // the next, so the loop always advances and "\xc0\x80" yields two escapes.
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
