#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_SLOT_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_SLOT_H_

#include <string_view>

namespace kolvarine::redis {

inline constexpr int kSlotCount = 16384;

// The cluster hash slot of a key: CRC16 (XMODEM) of the key, or of its hash tag
// (the text between the first "{" and the next "}", when not empty), mod 16384.
int KeySlot(std::string_view key);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_SLOT_H_
