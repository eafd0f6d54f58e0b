/*
 * Pins the exact bytes the encoder writes for escapes, key order, integer limits, broken UTF-8 and
 * floats.
 */
#include "internal/libs/jsonenc/jsonenc.h"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <cstdint>

namespace kolvarine::jsonenc {
namespace {

TEST(JsonEncTest, EscapesHtmlAndSeparatorsAndKeepsKeyOrder) {
  boost::json::object o;
  o["z"] = "<a href=\"x\">&</a>";
  o["a"] = "line\u2028sep\ttab\x01";
  o["n"] = nullptr;
  o["list"] = boost::json::array{1, true, -2};
  EXPECT_EQ(
      Encode(o),
      R"({"z":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"line\u2028sep\ttab\u0001","n":null,"list":[1,true,-2]})");
}

TEST(JsonEncTest, IntegersAtTheEndsOfTheirRanges) {
  // UINT64_MAX does not fit a signed 64-bit integer, so it exercises the unsigned branch.
  boost::json::array a{boost::json::value(INT64_MIN), boost::json::value(INT64_MAX),
                       boost::json::value(UINT64_MAX), boost::json::value(0)};
  EXPECT_EQ(Encode(a), "[-9223372036854775808,9223372036854775807,18446744073709551615,0]");
}

TEST(JsonEncTest, InvalidUtf8BecomesReplacementCharacter) {
  std::string out;
  // 0xff never starts a character and 0xc3 lacks its second byte, hence two replacements. The "("
  // survives, and the last three bytes are a valid character copied unchanged.
  AppendString(out, std::string("ok\xff\xc3(\xe2\x82\xac"));
  EXPECT_EQ(out, "\"ok\\ufffd\\ufffd(\xe2\x82\xac\"");
}

TEST(JsonEncTest, FloatsUseShortestForm) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{1.5, "1.5"},    {100, "100"},   {0.1, "0.1"},
               {1e21, "1e+21"}, {1e-7, "1e-7"}, {123456789.0, "123456789"},
               {-0.25, "-0.25"}};
  // 1e21 and 1e-7 fall in the exponent ranges; the other values must print without one.
  for (const auto& c : cases) {
    std::string out;
    AppendDouble(out, c.v);
    EXPECT_EQ(out, c.want) << c.v;
  }
}

}  // namespace
}  // namespace kolvarine::jsonenc
