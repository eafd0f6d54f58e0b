#include "internal/libs/utf8/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvarine::utf8 {
namespace {

TEST(Utf8DecodeTest, ValidAndInvalidSequences) {
  struct Case {
    std::string text;
    size_t len;     // 0: invalid
    uint32_t rune;  // when valid
  };
  const Case cases[] = {
      {"A", 1, 'A'},
      {std::string("\0", 1), 1, 0},
      {"\x7f", 1, 0x7f},
      {"\xc2\x80", 2, 0x80},
      {"\xc3\xa9x", 2, 0xe9},  // only the first character is read
      {"\xdf\xbf", 2, 0x7ff},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe2\x82\xac", 3, 0x20ac},
      {"\xed\x9f\xbf", 3, 0xd7ff},
      {"\xef\xbf\xbf", 3, 0xffff},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      {"", 0, 0},
      {"\x80", 0, 0},              // a continuation byte first
      {"\xc0\xaf", 0, 0},          // overlong '/'
      {"\xc1\xbf", 0, 0},          // overlong
      {"\xe0\x9f\xbf", 0, 0},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf", 0, 0},  // overlong four-byte form
      {"\xed\xa0\x80", 0, 0},      // surrogate U+D800
      {"\xed\xbf\xbf", 0, 0},      // surrogate U+DFFF
      {"\xf4\x90\x80\x80", 0, 0},  // U+110000
      {"\xf5\x80\x80\x80", 0, 0},
      {"\xff", 0, 0},
      {"\xe2\x82", 0, 0},  // cut off
      {"\xc3(", 0, 0},     // not a continuation byte
      {"\xf0\x90\x80(", 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t rune = 0xabcdef;
    EXPECT_EQ(Decode(c.text, rune), c.len) << testing::PrintToString(c.text);
    EXPECT_EQ(rune, c.len == 0 ? 0xabcdefu : c.rune) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace kolvarine::utf8
