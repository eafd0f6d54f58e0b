/*
 * Decodes four characters at a time into a 24-bit number and writes up to three bytes from it. The
 * buffer is sized for unpadded input and cut to the bytes written at the end. The first fault ends
 * decoding with its position.
 */
#include "internal/services/kms/base64.h"

#include <cstdint>

namespace kolvarine::kms {
namespace {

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

errutil::Result<cipher::SecretBytes> DecodeBase64Strict(std::string_view text) {
  // Ten characters report position 8, the start of the incomplete group.
  if (text.size() % 4 != 0) return errutil::Fail(IllegalAt(text.size() - text.size() % 4));
  cipher::SecretBytes out(text.size() / 4 * 3);
  size_t written = 0;
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = text[i + j];
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // No data after padding inside the final quantum ("A=B=" is refused).
      if (pad > 0 || (v[j] = Sextet(c)) < 0) return errutil::Fail(IllegalAt(i + j));
    }
    // "QQ==" gives 0x410000, whose low 16 bits are zero, so the byte 0x41 is written. "QR==" gives
    // 0x411000 and is refused at position 1, its last data character.
    uint32_t n = static_cast<uint32_t>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    // Bits beyond the last full byte must be zero, so each key has one encoding.
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) {
      return errutil::Fail(IllegalAt(i + 3 - pad));
    }
    out.data()[written++] = static_cast<uint8_t>(n >> 16);
    if (pad < 2) out.data()[written++] = static_cast<uint8_t>(n >> 8);
    if (pad < 1) out.data()[written++] = static_cast<uint8_t>(n);
  }
  out.resize(written);
  return out;
}

}  // namespace kolvarine::kms
