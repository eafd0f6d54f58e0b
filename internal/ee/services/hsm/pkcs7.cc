/*
 * Adds and strips PKCS#7 padding; the pad length is stored in single bytes, so `block` has to be
 * from 1 to 255.
 */
#include "internal/ee/services/hsm/pkcs7.h"

#include <algorithm>

namespace kolvarine::hsm {

cipher::SecretBytes Pkcs7Pad(std::span<const uint8_t> data, size_t block) {
  // With a block of 16, 15 bytes get 1 byte of padding and 16 bytes get 16, never 0.
  const size_t pad = block - data.size() % block;
  cipher::SecretBytes out(data.size() + pad);
  std::copy(data.begin(), data.end(), out.data());
  std::fill(out.data() + data.size(), out.data() + out.size(), static_cast<uint8_t>(pad));
  return out;
}

bool Pkcs7Unpad(cipher::SecretBytes& data, size_t block) {
  if (data.empty() || data.size() % block != 0) return false;
  const size_t pad = data.data()[data.size() - 1];
  if (pad == 0 || pad > block || pad > data.size()) return false;
  const uint8_t* tail = data.data() + data.size() - pad;
  if (!std::all_of(tail, tail + pad, [pad](uint8_t b) { return b == pad; })) return false;
  data.resize(data.size() - pad);
  return true;
}

}  // namespace kolvarine::hsm
