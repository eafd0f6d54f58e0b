/*
 * Checks hex digit values and byte encoding at their limits.
 */
#include "internal/libs/hex/hex.h"

#include <gtest/gtest.h>

namespace kolvarine::hex {
namespace {

TEST(HexDigitValueTest, DigitsOfBothCasesAndNothingElse) {
  // Includes the characters just outside each digit range, such as '/' and ':' around 0-9.
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'g', -1},    {'G', -1},
      {'/', -1}, {':', -1}, {'`', -1}, {'@', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1},
  };
  for (const auto& [c, want] : cases) EXPECT_EQ(DigitValue(c), want) << static_cast<int>(c);
}

TEST(HexEncodeTest, TwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(Encode(""), "");
  // The length is explicit because the first byte is NUL.
  EXPECT_EQ(Encode(std::string_view("\x00\x0f\xa5\xff", 4)), "000fa5ff");
}

}  // namespace
}  // namespace kolvarine::hex
