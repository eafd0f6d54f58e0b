/*
 * Checks the contract of Value from outside: factories set a kind and an exact type, numbers
 * narrow to their declared width, and mismatched accessors give empty results. The last two tests
 * read maps back through MapSubject, where a missing key yields a null Value.
 */
#include "tavrel/value.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace tavrel {
namespace {

constexpr Type kPath{"Path", Kind::kString};

TEST(ValueTest, KindsAndExactTypes) {
  EXPECT_EQ(Value::VarRef("a").kind(), Kind::kString);
  // Kind and exact type are separate: a variable reference has string kind, yet Is() must not take
  // it for a plain string.
  EXPECT_FALSE(Value::VarRef("a").Is(types::kString));
  EXPECT_EQ(Value::Cond({}).kind(), Kind::kMap);
  EXPECT_EQ(Value::Op({}).kind(), Kind::kMap);
  EXPECT_EQ(Value::MapSubject({}).kind(), Kind::kMap);
  EXPECT_EQ(Value::StringList({"a"}).kind(), Kind::kList);
  EXPECT_FALSE(Value::StringList({"a"}).Is(types::kList));
  EXPECT_TRUE(Value::Text(kPath, "/a").Is(kPath));
  EXPECT_EQ(Value::Text(kPath, "/a").string_value(), "/a");
  // A factory given a type of the wrong kind makes null rather than a broken value.
  EXPECT_TRUE(Value::Text(types::kInt, "x").is_null());
  EXPECT_TRUE(Value::Signed(types::kString, 1).is_null());
  EXPECT_TRUE(Value::Record(types::kString, std::make_shared<Object>()).is_null());
  EXPECT_TRUE(Value::Record(types::kNull, nullptr).is_null());
}

TEST(ValueTest, NumbersKeepTheirWidth) {
  // Values wrap modulo the width: 300 - 256 = 44 here, and 70000 - 65536 = 4464 below.
  EXPECT_EQ(Value::Signed(types::kInt8, 300).int_value(), 44);
  EXPECT_EQ(Value::Unsigned(types::kUint16, 70000).uint_value(), 4464u);
  // The float's rounding must survive widening, so the expected value is 0.1f cast to double, not
  // 0.1.
  EXPECT_EQ(Value::Float32(0.1f).ToDouble(), static_cast<double>(0.1f));
  EXPECT_EQ(Value::Uint64(18446744073709551615u).ToDouble(), 18446744073709551615.0);
  EXPECT_FALSE(Value::Uintptr(1).IsNumeric());
  EXPECT_TRUE(Value::Uint(1).IsNumeric());
}

TEST(ValueTest, WrongAccessorsAnswerEmpty) {
  Value n = Value::Float64(1);
  EXPECT_TRUE(n.string_value().empty());
  EXPECT_TRUE(n.list().empty());
  EXPECT_TRUE(n.map().empty());
  EXPECT_EQ(n.object(), nullptr);
}

TEST(ValueTest, MapSubjectReadsKeys) {
  Map m{{"a", Value::Int(1)}};
  MapSubject s(m);
  EXPECT_TRUE(s.GetField("a").DeepEquals(Value::Int(1)));
  EXPECT_TRUE(s.GetField("b").is_null());
  EXPECT_EQ(s.SubjectType(), "");
}

// Small maps are scanned, large ones searched: both find every key, long and
// short, and nothing else.
TEST(ValueTest, MapSubjectReadsSmallAndLargeMaps) {
  for (int size : {1, 8, 9, 40}) {
    Map m;
    for (int i = 0; i < size; ++i) {
      // The dot keeps shortened keys absent: without it, cutting the last character of "k10" would
      // give "k1", a real key. Every third key gets 20 extra characters.
      m.emplace("k" + std::to_string(i) + "." + std::string(i % 3 == 0 ? 20 : 0, 'x'),
                Value::Int(i));
    }
    MapSubject s(m);
    for (const auto& [key, value] : m) {
      EXPECT_TRUE(s.GetField(key).DeepEquals(value)) << size << " " << key;
      EXPECT_TRUE(s.GetField(key + "y").is_null()) << size << " " << key;
      EXPECT_TRUE(s.GetField(std::string_view(key).substr(0, key.size() - 1)).is_null());
    }
    EXPECT_TRUE(s.GetField("").is_null());
  }
}

}  // namespace
}  // namespace tavrel
