#ifndef KOLVARINE_INTERNAL_LIBS_UUID_UUID_H_
#define KOLVARINE_INTERNAL_LIBS_UUID_UUID_H_

// 128-bit UUIDs: parsing the canonical 36-character form, printing it, random
// (version 4) and time-ordered (version 7) generation.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace kolvarine::uuid {

class UUID {
 public:
  // The nil UUID, all zero.
  constexpr UUID() = default;
  explicit constexpr UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either letter case).
  static std::optional<UUID> Parse(std::string_view text);
  // A random version 4 UUID from the system's secure random source; the process
  // ends when that source fails.
  static UUID NewRandom();
  // The same, or nullopt when the random source fails.
  static std::optional<UUID> TryNewRandom();
  // A time-ordered version 7 UUID (RFC 9562): the Unix time in milliseconds,
  // then random bits. Ids made later by the same process sort after earlier
  // ones. nullopt when the random source fails.
  static std::optional<UUID> NewV7();

  // Canonical lower-case 36-character text.
  std::string String() const;
  bool IsNil() const;
  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  friend auto operator<=>(const UUID&, const UUID&) = default;
  friend bool operator==(const UUID& a, const UUID& b) {
    return std::memcmp(a.bytes_.data(), b.bytes_.data(), 16) == 0;
  }

 private:
  std::array<uint8_t, 16> bytes_{};
};

// For unordered containers keyed by UUID: all 16 bytes, mixed.
struct Hash {
  size_t operator()(const UUID& id) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, id.Bytes().data(), 8);
    std::memcpy(&b, id.Bytes().data() + 8, 8);
    uint64_t h = a ^ (b * 0x9e3779b97f4a7c15ULL);
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return static_cast<size_t>(h);
  }
};

}  // namespace kolvarine::uuid

#endif  // KOLVARINE_INTERNAL_LIBS_UUID_UUID_H_
