/*
 * Drives the streaming writer through nested containers and a bare top-level array and compares
 * the complete output text, so comma placement, empty containers and escaping are pinned byte for
 * byte.
 */
#include "internal/libs/jsonenc/writer.h"

#include <gtest/gtest.h>

#include <limits>

namespace kolvarine::jsonenc {
namespace {

TEST(WriterTest, NestedRecordsWithEscaping) {
  std::string out;
  Writer w(out);
  w.BeginObject()
      .Key("secrets")
      .BeginArray()
      .BeginObject()
      .Key("k<&>")
      .String("a\"b\\c\n<script>&\x01")
      .Key("n")
      .Int(std::numeric_limits<int64_t>::min())
      .Key("t")
      .Bool(true)
      .Key("empty")
      .BeginArray()
      .EndArray()
      .EndObject()
      .BeginObject()
      .EndObject()
      .EndArray()
      .Key("f")
      .Bool(false)
      .EndObject();
  EXPECT_EQ(out, R"({"secrets":[{"k\u003c\u0026\u003e":"a\"b\\c\n\u003cscript\u003e\u0026\u0001",)"
                 R"("n":-9223372036854775808,"t":true,"empty":[]},{}],"f":false})");
}

TEST(WriterTest, TopLevelArrayOfScalars) {
  std::string out;
  // The lone byte 0xff is not valid UTF-8, so the expected text has the escape of U+FFFD in its
  // place.
  Writer(out).BeginArray().String("\xff").Int(7).EndArray();
  EXPECT_EQ(out, R"(["\ufffd",7])");
}

}  // namespace
}  // namespace kolvarine::jsonenc
