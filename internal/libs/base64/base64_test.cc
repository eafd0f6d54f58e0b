/*
 * Runs both encoders and both decoders over tables of short inputs that cover each possible
 * remainder of the length by three. Encoded text is also decoded again, and refused text is
 * checked down to the position in the error message.
 */
#include "internal/libs/base64/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace kolvarine::base64 {
namespace {

// The last case has indexes 62, 63, 62 and 63, the only two places where the alphabets differ.
TEST(Base64Test, DecodesCanonicalPaddedText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},        {"Zg==", "f"},        {"Zm8=", "fo"},
      {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = DecodeStrict(c.in);
    ASSERT_TRUE(out.has_value()) << out.error().Text();
    EXPECT_EQ(out->view(), c.want);
  }
}

TEST(Base64Test, EncodesBothAlphabets) {
  struct Case {
    std::string in, std, url;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Encode(c.in), c.std);
    EXPECT_EQ(EncodeURL(c.in), c.url);
    auto back = DecodeStrict(c.std);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->view(), c.in);
  }
}

TEST(Base64Test, DecodesTheUnpaddedURLForm) {
  // In "Zh" the last character is 33, binary 100001. Its top two bits complete the byte and the
  // other four are dropped, so it reads the same as "Zg".
  const std::pair<std::string_view, std::string_view> good[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"-_8", "\xfb\xff"},
      // Bits after the last full byte do not count.
      {"Zh", "f"},
  };
  for (const auto& [text, bytes] : good) EXPECT_EQ(DecodeURL(text), std::string(bytes)) << text;
  for (std::string_view bad : {"Z", "Zg==", "Zm+v", "Zm/v", "Zm 9v", "Zm9v\n", "Z\0g"}) {
    EXPECT_EQ(DecodeURL(bad), std::nullopt) << bad;
  }
  // Every byte value once. 256 leaves a remainder of one, so the text also ends in a shortened
  // group.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(DecodeURL(EncodeURL(all)), all);
}

// A wrong length is reported at the start of the incomplete group, so "Zm9v" with a newline, five
// characters, gives 4. Other errors name the character itself: in "Zg==Zg==" the first '=' is at
// 2, outside the last group.
TEST(Base64Test, RefusesEverythingElse) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Zg", "illegal base64 data at input byte 0"},  // padding missing
      {"Zm9", "illegal base64 data at input byte 0"},
      {"Zm9v\n", "illegal base64 data at input byte 4"},  // whitespace
      {"Zm 9", "illegal base64 data at input byte 2"},
      {"Zm9-", "illegal base64 data at input byte 3"},      // URL alphabet
      {"Zg==Zg==", "illegal base64 data at input byte 2"},  // padding inside
      {"Z===", "illegal base64 data at input byte 1"},
      {"Zm=v", "illegal base64 data at input byte 3"},
      {"Zh==", "illegal base64 data at input byte 1"},  // non-zero trailing bits
      {"Zm9=", "illegal base64 data at input byte 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto out = DecodeStrict(c.in);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace kolvarine::base64
