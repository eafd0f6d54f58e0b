#include "pkcs11-addon/values.h"

#include <cmath>
#include <cstring>

namespace kolvarine::pkcs11addon {
namespace {

// Truncates and reduces modulo 2^bits, the way ECMAScript narrows Numbers.
// Works on the magnitude so that no step leaves the range a double holds
// exactly, then negates in unsigned arithmetic (which wraps by definition).
uint64_t Wrap(double value, int bits) {
  if (!std::isfinite(value)) return 0;
  double r = std::fmod(std::trunc(value), std::ldexp(1.0, bits));  // exact, |r| < 2^bits
  const bool negative = r < 0;
  const double magnitude = negative ? -r : r;
  const double half = std::ldexp(1.0, 63);
  uint64_t u = magnitude >= half ? (uint64_t{1} << 63) | static_cast<uint64_t>(magnitude - half)
                                 : static_cast<uint64_t>(magnitude);
  if (negative) u = uint64_t{0} - u;
  if (bits < 64) u &= (uint64_t{1} << bits) - 1;
  return u;
}

int ReadDecimal(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  int v = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

void PutDecimal(int v, uint8_t* out, size_t width) {
  for (size_t i = width; i > 0; --i) {
    out[i - 1] = static_cast<uint8_t>('0' + v % 10);
    v /= 10;
  }
}

void CopyField(const uint8_t* src, uint8_t* dst, size_t n) {
  size_t i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  for (; i < n; ++i) dst[i] = 0;
}

}  // namespace

uint32_t ToUint32(double value) { return static_cast<uint32_t>(Wrap(value, 32)); }

uint64_t ToUint64(double value) { return Wrap(value, 64); }

void PackDate(const uint8_t* data, uint8_t out[8]) {
  CopyField(data, out, 4);
  CopyField(data + 4, out + 4, 2);
  CopyField(data + 6, out + 6, 2);
}

void NormaliseDate(const uint8_t in[8], uint8_t out[8]) {
  // The fields never exceed their widths (4 and 2 digits), so printing them
  // back always yields exactly 8 characters.
  PutDecimal(ReadDecimal(in, 4), out, 4);
  PutDecimal(ReadDecimal(in + 4, 2), out + 4, 2);
  PutDecimal(ReadDecimal(in + 6, 2), out + 6, 2);
}

std::string PadField(std::string_view text, size_t width) {
  std::string field(width, ' ');
  std::memcpy(field.data(), text.data(), std::min(text.size(), width));
  return field;
}

std::string_view UntilNul(const uint8_t* data, size_t width) {
  size_t n = 0;
  while (n < width && data[n] != 0) ++n;
  return {reinterpret_cast<const char*>(data), n};
}

}  // namespace kolvarine::pkcs11addon
