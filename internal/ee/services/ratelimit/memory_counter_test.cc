#include "internal/ee/services/ratelimit/memory_counter.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvarine::ratelimit {
namespace {

constexpr int64_t W = 1'800'000'000 / 60 * 60;  // a window start

TEST(MemoryCounter, KeepsTheNewestWindowAndTheOneBefore) {
  MemoryCounter c(std::chrono::seconds(60));
  c.IncrementBy("a:", W, 3);
  c.IncrementBy("b:", W, 1);
  EXPECT_EQ(c.Get("a:", W, W - 60).current, 3);
  EXPECT_EQ(c.Get("a:", W, W - 60).previous, 0);

  c.IncrementBy("a:", W + 60, 2);
  auto next = c.Get("a:", W + 60, W);
  EXPECT_EQ(next.current, 2);
  EXPECT_EQ(next.previous, 3);

  // Two windows on, W is gone, and with it every key only W held.
  auto later = c.Get("a:", W + 120, W + 60);
  EXPECT_EQ(later.current, 0);
  EXPECT_EQ(later.previous, 2);
  EXPECT_EQ(c.Size(), 1u);

  // A gap of more than a window drops everything.
  EXPECT_EQ(c.Get("a:", W + 600, W + 540).previous, 0);
  EXPECT_EQ(c.Size(), 0u);
}

TEST(MemoryCounter, ALateRequestCountsInItsOwnWindowWhileHeld) {
  MemoryCounter c(std::chrono::seconds(60));
  c.IncrementBy("a:", W + 60, 1);
  // It read the clock just before the window moved on.
  c.IncrementBy("a:", W, 1);
  EXPECT_EQ(c.Get("a:", W + 60, W).previous, 1);
  EXPECT_EQ(c.Get("a:", W + 60, W).current, 1);
  // Older than both windows held: dropped, and the newer counts stay.
  c.IncrementBy("a:", W - 60, 5);
  EXPECT_EQ(c.Get("a:", W - 60, W - 120).current, 0);
  EXPECT_EQ(c.Get("a:", W + 60, W).current, 1);
}

TEST(MemoryCounter, AFloodOfAddressesIsDroppedWithItsWindows) {
  MemoryCounter c(std::chrono::seconds(60));
  for (int i = 0; i < 10000; ++i) c.IncrementBy("198.51.100." + std::to_string(i) + ":", W, 1);
  EXPECT_EQ(c.Size(), 10000u);
  c.IncrementBy("192.0.2.1:", W + 60, 1);
  c.IncrementBy("192.0.2.1:", W + 120, 1);
  EXPECT_EQ(c.Size(), 2u);  // the one client, in both windows
}

}  // namespace
}  // namespace kolvarine::ratelimit
