/*
 * Encodes Boost.JSON values by appending to a string the caller owns. One recursive function
 * switches on the kind of value and passes strings, object keys and numbers to their own
 * appenders. Existing text in the output is left in place, so several encodings can be built up in
 * one string.
 */
#include "internal/libs/jsonenc/jsonenc.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "internal/libs/utf8/utf8.h"

namespace kolvarine::jsonenc {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t code) {
  out += "\\u";
  out.push_back(kHex[(code >> 12) & 0xf]);
  out.push_back(kHex[(code >> 8) & 0xf]);
  out.push_back(kHex[(code >> 4) & 0xf]);
  out.push_back(kHex[code & 0xf]);
}

template <typename Int>
void AppendInteger(std::string& out, Int value) {
  // The longest 64-bit integers take 20 characters, sign included, so the conversion cannot run
  // out of room and `ec` needs no check.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  out.append(buf, end);
}

// Whether each byte stands for itself inside a JSON text as written here.
constexpr std::array<bool, 256> kPlain = [] {
  // Bytes from 0x80 up stay false, which sends them to the UTF-8 decoder instead of the fast path;
  // control characters below 0x20 stay false as well.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (unsigned char c : {'"', '\\', '<', '>', '&'}) plain[c] = false;
  return plain;
}();

bool Plain(unsigned char c) { return kPlain[c]; }

}  // namespace

void AppendString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (Plain(c)) {
      // A run of characters that need no escape goes in at once.
      size_t end = i + 1;
      while (end < text.size() && Plain(static_cast<unsigned char>(text[end]))) ++end;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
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
        case '<':
        case '>':
        case '&':
          AppendUnicodeEscape(out, c);
          break;
        default:
          if (c < 0x20) {
            AppendUnicodeEscape(out, c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    uint32_t code = 0;
    size_t len = utf8::Decode(text.substr(i), code);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // JSON allows both raw, but older JavaScript treats them as line ends inside string literals.
    if (code == 0x2028 || code == 0x2029) {
      AppendUnicodeEscape(out, code);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

void AppendDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  double abs = std::fabs(value);
  // Zero is kept out of the small-number test, or it would print as "0e+00". By size, 100 prints
  // as "100" and 1e21 as "1e+21".
  std::chars_format fmt = (abs != 0 && (abs < 1e-6 || abs >= 1e21)) ? std::chars_format::scientific
                                                                    : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value, fmt);
  std::string text(buf, end);
  if (fmt == std::chars_format::scientific) {
    // "1e-07" is written "1e-07" by C++ and "1e-7" elsewhere: drop the padding zero.
    auto e = text.find('e');
    // `e + 2` is the first exponent digit, after the sign. Exponents have at least two digits, so
    // at most one zero needs to go: "1e-07" loses it, while "1e+21" and "1e-10" stay whole.
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') {
      text.erase(e + 2, 1);
    }
  }
  out += text;
}

// Calls itself for each array item and member value, so stack use grows with the nesting depth.
void Append(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      AppendInteger(out, value.get_int64());
      break;
    case boost::json::kind::uint64:
      AppendInteger(out, value.get_uint64());
      break;
    case boost::json::kind::double_:
      AppendDouble(out, value.get_double());
      break;
    case boost::json::kind::string: {
      const auto& s = value.get_string();
      AppendString(out, std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out.push_back(',');
        first = false;
        Append(out, item);
      }
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : value.get_object()) {
        if (!first) out.push_back(',');
        first = false;
        // Keys get the same escaping as string values.
        AppendString(out, std::string_view(kv.key().data(), kv.key().size()));
        out.push_back(':');
        Append(out, kv.value());
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Encode(const boost::json::value& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace kolvarine::jsonenc
