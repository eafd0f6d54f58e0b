/*
 * Maps a key to its cluster slot with a bitwise, table-free CRC16; an empty key gives slot 0.
 */
#include "internal/database/redis/slot.h"

#include <cstdint>

namespace kolvarine::redis {

namespace {
uint16_t Crc16(std::string_view data) {
  uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}
}  // namespace

int KeySlot(std::string_view key) {
  auto open = key.find('{');
  if (open != std::string_view::npos) {
    // "{user}.a" and "{user}.b" both hash "user" and share a slot; "{}.a" and "{user" are hashed
    // whole.
    auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close > open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return Crc16(key) % kSlotCount;
}

}  // namespace kolvarine::redis
