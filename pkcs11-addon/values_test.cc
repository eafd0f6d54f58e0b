#include "pkcs11-addon/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kolvarine::pkcs11addon {
namespace {

TEST(ToUint32Test, FollowsTheScriptRuleForEveryDouble) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    uint32_t out;
  } cases[] = {
      {0, 0},
      {1.9, 1},
      {-1, 4294967295u},
      {-1.5, 4294967295u},
      {4294967295.0, 4294967295u},
      {4294967296.0, 0},
      {4294967297.0, 1},
      {-4294967296.0, 0},
      {1e300, 0},  // a multiple of 2^32
      {-0.0, 0},
      {std::nan(""), 0},
      {inf, 0},
      {-inf, 0},
      {2147483648.0, 2147483648u},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUint32(c.in), c.out) << c.in;
}

TEST(ToUint64Test, KeepsFullWidthAndWrapsNegatives) {
  struct Case {
    double in;
    uint64_t out;
  } cases[] = {
      {0, 0},
      {4294967296.0, 4294967296ull},
      {9007199254740993.0, 9007199254740992ull},  // the double itself rounds
      {18446744073709549568.0, 18446744073709549568ull},
      {18446744073709551616.0, 0},  // 2^64
      {-1, 18446744073709551615ull},
      {-2.7, 18446744073709551614ull},
      {std::nan(""), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUint64(c.in), c.out) << c.in;
}

std::string Date(const char* in) {
  uint8_t out[8];
  PackDate(reinterpret_cast<const uint8_t*>(in), out);
  return std::string(reinterpret_cast<char*>(out), 8);
}

TEST(PackDateTest, CopiesEachFieldUpToItsFirstZeroByte) {
  EXPECT_EQ(Date("20240315"), "20240315");
  EXPECT_EQ(Date("2024031599"), "20240315");
  EXPECT_EQ(Date(std::string("20\0"
                             "40315",
                             8)
                     .c_str()),
            std::string("20\0\0", 4) + "0315");
  const char field_gaps[8] = {'2', '0', '2', '4', '0', 0, '1', '5'};
  EXPECT_EQ(Date(field_gaps), std::string("20240\0"
                                          "15",
                                          8));
}

std::string Normalised(const std::string& in) {
  uint8_t out[8];
  NormaliseDate(reinterpret_cast<const uint8_t*>(in.data()), out);
  return std::string(reinterpret_cast<char*>(out), 8);
}

TEST(NormaliseDateTest, ReadsDecimalFieldsAndPrintsThemBack) {
  EXPECT_EQ(Normalised("20240315"), "20240315");
  EXPECT_EQ(Normalised("        "), "00000000");
  EXPECT_EQ(Normalised("  24 3 5"), "00240305");
  EXPECT_EQ(Normalised(std::string(8, '\0')), "00000000");
  EXPECT_EQ(Normalised("20x4ab1-"), "00200001");
}

TEST(PadFieldTest, PadsWithBlanksAndCutsLongText) {
  EXPECT_EQ(PadField("Test", 32), "Test" + std::string(28, ' '));
  EXPECT_EQ(PadField(std::string(40, 'x'), 32), std::string(32, 'x'));
  EXPECT_EQ(PadField("", 4), "    ");
}

TEST(UntilNulTest, StopsAtTheFirstNul) {
  const uint8_t digits[16] = {'2', '0', '2', '4', '0', '3', '1', '5',
                              '1', '2', '3', '0', '0', '0', '0', '0'};
  EXPECT_EQ(UntilNul(digits, 16), "2024031512300000");
  const uint8_t empty[16] = {};
  EXPECT_EQ(UntilNul(empty, 16), "");
  const uint8_t half[16] = {'a', 'b', 0, 'c'};
  EXPECT_EQ(UntilNul(half, 16), "ab");
}

}  // namespace
}  // namespace kolvarine::pkcs11addon
