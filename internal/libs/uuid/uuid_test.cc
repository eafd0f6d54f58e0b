/*
 * Checks the text form in both directions, the version and variant bits, and the order of version
 * 7 ids.
 */
#include "internal/libs/uuid/uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kolvarine::uuid {
namespace {

TEST(UUIDTest, ParseAndPrintRoundTrip) {
  auto id = UUID::Parse("123E4567-e89b-12d3-a456-426614174000");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->String(), "123e4567-e89b-12d3-a456-426614174000");
  EXPECT_FALSE(id->IsNil());
  EXPECT_TRUE(UUID().IsNil());
  EXPECT_EQ(UUID().String(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, RejectsMalformedText) {
  // In turn: empty, no dashes, one digit short, one too many, a letter that is not hex, and a
  // wrong separator.
  for (const char* text : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400",
                           "123e4567-e89b-12d3-a456-4266141740000", "g23e4567-e89b-12d3-a456-426614174000",
                           "123e4567-e89b-12d3-a456_426614174000"}) {
    EXPECT_FALSE(UUID::Parse(text).has_value()) << text;
  }
}

TEST(UUIDTest, RandomIsVersion4AndVariant1) {
  UUID a = UUID::NewRandom(), b = UUID::NewRandom();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Bytes()[6] >> 4, 4);
  EXPECT_EQ(a.Bytes()[8] >> 6, 2);
}

TEST(UUIDTest, Version7IsTimeOrdered) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::vector<UUID> ids;
  // A tight loop puts many ids into the same millisecond, so the order depends on the counter as
  // well as the time.
  for (int i = 0; i < 5000; ++i) ids.push_back(*UUID::NewV7());
  const auto& b = ids.front().Bytes();
  EXPECT_EQ(b[6] >> 4, 7);
  EXPECT_EQ(b[8] >> 6, 2);
  int64_t ms = 0;
  // Rebuilds the 48-bit time, highest byte first.
  for (int i = 0; i < 6; ++i) ms = ms << 8 | b[i];
  EXPECT_GE(ms, before);
  // Leaves room for a slow run and for milliseconds that NewV7 borrows.
  EXPECT_LT(ms, before + 60'000);
  for (size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << i;
}

}  // namespace
}  // namespace kolvarine::uuid
