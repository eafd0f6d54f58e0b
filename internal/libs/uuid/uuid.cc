/*
 * Converts UUIDs between text and 16 bytes, and makes random and time-ordered ones. The generators
 * fill all bytes at random first and then overwrite the fixed fields. Only NewV7 keeps state
 * between calls: the last time and counter, shared by all threads under a mutex.
 */
#include "internal/libs/uuid/uuid.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include "internal/libs/hex/hex.h"

namespace kolvarine::uuid {
namespace {

bool IsDashPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<UUID> UUID::Parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    if (IsDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex::DigitValue(text[i]);
    int lo = hex::DigitValue(text[i + 1]);
    // DigitValue is negative for a character that is no hex digit, so a misplaced dash fails here.
    if (hi < 0 || lo < 0 || IsDashPosition(i + 1)) return std::nullopt;
    bytes[out++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return UUID(bytes);
}

UUID UUID::NewRandom() {
  auto id = TryNewRandom();
  // Without a working random source no identifier is safe to hand out.
  if (!id) std::abort();
  return *id;
}

std::optional<UUID> UUID::TryNewRandom() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  // The high four bits become version 4 and, in byte 8, the top two become 10: 0xff turns into
  // 0x4f and 0xbf. The other 122 bits stay random.
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return UUID(bytes);
}

std::optional<UUID> UUID::NewV7() {
  std::array<uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
  // Within one millisecond the 12 bits after the version count up from a random
  // start, so ids stay ordered (RFC 9562 section 6.2, method 1); when they run
  // out, the time is moved on by a millisecond.
  static std::mutex mu;
  static uint64_t last_ms = 0;
  static uint16_t counter = 0;
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  uint16_t seq = static_cast<uint16_t>((bytes[6] << 8 | bytes[7]) & 0x07ff);  // leaves room
  {
    std::lock_guard lock(mu);
    // Also true when the system clock was set back; the last time is then kept, so ids never go
    // backwards.
    if (ms <= last_ms) {
      ms = last_ms;
      if (counter >= 0x0fff) {
        // seq keeps its fresh random start here. Later calls stay on this borrowed millisecond
        // until the clock passes it.
        ++ms;
      } else {
        seq = static_cast<uint16_t>(counter + 1);
      }
    }
    last_ms = ms;
    counter = seq;
  }
  // Highest byte first, so comparing bytes compares times.
  for (int i = 0; i < 6; ++i) bytes[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  // A seq of 0xabc is stored as 0x7a, 0xbc.
  bytes[6] = static_cast<uint8_t>(0x70 | (seq >> 8));
  bytes[7] = static_cast<uint8_t>(seq & 0xff);
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  return UUID(bytes);
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    // Byte indexes, not text positions: four bytes are eight digits, so the first dash lands at
    // position 8, as Parse expects.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes_[i] >> 4]);
    s.push_back(kHex[bytes_[i] & 0xf]);
  }
  return s;
}

bool UUID::IsNil() const {
  for (uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace kolvarine::uuid
