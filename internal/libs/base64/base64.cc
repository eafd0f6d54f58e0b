/*
 * Turns bytes into Base64 text and back. The encoders share one routine that maps three bytes to
 * four characters, and differ in alphabet and padding; their output is sized beforehand from the
 * input length. The decoders share the character lookup but not the method: the strict one works
 * in groups of four and reports where the text is wrong, while the URL one collects bits as they
 * come and only says that it failed.
 */
#include "internal/libs/base64/base64.h"

namespace kolvarine::base64 {
namespace {

constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes `in` with `alphabet`; returns the characters written. Without `pad`
// the final quantum is cut short instead of filled with '='.
size_t EncodeWith(std::span<const uint8_t> in, char* out, const char* alphabet, bool pad) {
  size_t w = 0, i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes make 24 bits, read as four 6-bit indexes: "foo" gives 25, 38, 61 and 47, which
    // is "Zm9v".
    uint32_t n = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[w++] = alphabet[n >> 18 & 63];
    out[w++] = alphabet[n >> 12 & 63];
    out[w++] = alphabet[n >> 6 & 63];
    out[w++] = alphabet[n & 63];
  }
  if (size_t rest = in.size() - i; rest > 0) {
    // The missing bytes count as zero bits. One byte left over gives two characters and two give
    // three: "f" becomes indexes 25 and 32, "Zg".
    uint32_t n = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
    out[w++] = alphabet[n >> 18 & 63];
    out[w++] = alphabet[n >> 12 & 63];
    if (rest == 2) out[w++] = alphabet[n >> 6 & 63];
    if (pad) {
      if (rest == 1) out[w++] = '=';
      out[w++] = '=';
    }
  }
  return w;
}

// Knows the standard alphabet only and gives -1 for any other character, '=' included.
int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

errutil::Err IllegalAt(size_t pos) {
  return errutil::Errorf("illegal base64 data at input byte {}", pos);
}

}  // namespace

void EncodeTo(std::span<const uint8_t> in, char* out) { EncodeWith(in, out, kStd, true); }

std::string Encode(std::span<const uint8_t> in) {
  std::string out(EncodedSize(in.size()), '\0');
  EncodeTo(in, out.data());
  return out;
}

std::string EncodeURL(std::string_view in) {
  std::string out(EncodedSize(in.size()), '\0');
  // The buffer has the padded size, an upper bound, and is then cut to what was written: for "f",
  // from 4 to 2.
  out.resize(EncodeWith({reinterpret_cast<const uint8_t*>(in.data()), in.size()}, out.data(), kURL,
                        false));
  return out;
}

std::optional<std::string> DecodeURL(std::string_view text) {
  // A lone last character carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    // '+' and '/' are refused here because Sextet would accept them.
    int v = c == '-' ? 62 : c == '_' ? 63 : c == '+' || c == '/' ? -1 : Sextet(c);
    if (v < 0) return std::nullopt;
    // Fewer than 8 bits are pending between rounds, so what the shift pushes out at the top has
    // already been written.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

errutil::Result<cipher::SecretBytes> DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return errutil::Fail(IllegalAt(text.size() - text.size() % 4));
  cipher::SecretBytes out(text.size() / 4 * 3);
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      // Padding passes only in the last two places of the last group; elsewhere '=' falls through
      // to Sextet and is refused.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // No data after padding inside the final quantum ("A=B=" is refused).
      if (pad > 0 || (v[j] = Sextet(c)) < 0) return errutil::Fail(IllegalAt(i + j));
    }
    uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // Bits beyond the last full byte must be zero, so each key has one encoding.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return errutil::Fail(IllegalAt(i + 3 - pad));
    }
    out.data()[written++] = static_cast<uint8_t>(n >> 16);
    if (pad < 2) out.data()[written++] = static_cast<uint8_t>(n >> 8);
    if (pad < 1) out.data()[written++] = static_cast<uint8_t>(n);
  }
  // The size was reckoned without padding, so up to two bytes come off.
  out.resize(written);
  return out;
}

}  // namespace kolvarine::base64
