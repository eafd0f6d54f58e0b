/*
 * Checks Compare, Equal and Contains, mostly through tables whose failing rows print their
 * description. The cases pin down that numbers of different types match through 64-bit floats,
 * that two default ints are matched exactly, and that deep equality needs identical types at each
 * level. Compare and Equal share one table, so a row also shows where the two disagree.
 */
#include "tavrel/internal/compare/compare.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavrel::compare {
namespace {

// Its kind is kString but its type is not types::kString, so it passes the checks on kind() and
// fails those on Is(types::kString).
constexpr Type kName{"Name", Kind::kString};
// A list type distinct from the one PlainList gives, even when the elements match.
constexpr Type kIntList{"[]int", Kind::kList};

struct Case {
  std::string what;
  Value a;
  Value b;
  // Kept apart from equal because neither follows from the other: kName "a" against a plain "a"
  // gives 0 and false, and two empty plain lists give kNotComparable and true.
  int compare;
  bool equal;
};

TEST(CompareTest, CompareAndEqualTable) {
  // A NaN is neither less nor greater than 1, so Compare falls through to 0, while == on it is
  // false.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"null null", Value(), Value(), 0, true},
      {"null text", Value(), Value::String(""), kNotComparable, false},
      {"int null", Value::Int(0), Value(), kNotComparable, false},
      {"plain strings by bytes", Value::String("b"), Value::String("a"), 1, false},
      {"capital before small", Value::String("B"), Value::String("a"), -1, false},
      {"equal strings", Value::String("x"), Value::String("x"), 0, true},
      {"string kinds compare", Value::Text(kName, "a"), Value::String("b"), -1, false},
      {"string kinds never equal across types", Value::Text(kName, "a"), Value::String("a"), 0,
       false},
      {"default ints", Value::Int(3), Value::Int(7), -1, false},
      {"default ints equal", Value::Int(7), Value::Int(7), 0, true},
      {"false before true", Value::Bool(false), Value::Bool(true), -1, false},
      {"true after false", Value::Bool(true), Value::Bool(false), 1, false},
      {"bool kinds", Value::Unsigned(types::kUint8, 1), Value::Bool(true), kNotComparable, false},
      {"named bool compares", Value::Bool(true), Value::Bool(true), 0, true},
      {"named bool kind", Value(), Value::Bool(true), kNotComparable, false},
      {"int against float", Value::Int(1), Value::Float64(1.0), 0, true},
      {"int8 against uint64", Value::Int8(-1), Value::Uint64(1), -1, false},
      {"float32 widened", Value::Float32(0.5f), Value::Float64(0.5), 0, true},
      {"uint16 against float", Value::Uint16(10), Value::Float64(9.5), 1, false},
      {"uintptr is not numeric", Value::Uintptr(1), Value::Float64(1), kNotComparable, false},
      {"text against number", Value::String("10"), Value::Float64(5), kNotComparable, false},
      {"NaN compares as equal", Value::Float64(nan), Value::Float64(1), 0, false},
      {"NaN is not equal to itself", Value::Float64(nan), Value::Float64(nan), 0, false},
      {"lists are not comparable", Value::PlainList({}), Value::PlainList({}), kNotComparable,
       true},
      {"int64 beyond 2^53 rounding to one float",
       Value::Int64((std::int64_t{1} << 53) + 1), Value::Int64(std::int64_t{1} << 53), 0, true},
  };
  for (const Case& c : cases) {
    // Each pair is tried in the order given, so the reverse order needs a row of its own, as the
    // two bool rows show.
    EXPECT_EQ(Compare(c.a, c.b), c.compare) << c.what;
    EXPECT_EQ(Equal(c.a, c.b), c.equal) << c.what;
  }
  // Same value of kName on both sides: deep equality of one exact type.
  EXPECT_TRUE(Equal(Value::Text(kName, "a"), Value::Text(kName, "a")));
}

TEST(CompareTest, LooseNumbersAcrossTypesButNotDefaultInts) {
  // Two int64 beyond 2^53 that round to the same float count as equal...
  Value a = Value::Int64((std::int64_t{1} << 53) + 1);
  // The float nearest to 9007199254740993 (2^53 + 1) is 9007199254740992, which is the value of b,
  // so the float comparison of the two types finds them equal.
  Value b = Value::Uint64((std::uint64_t{1} << 53));
  EXPECT_TRUE(Equal(a, b));
  // ...but two default integers are compared exactly.
  EXPECT_FALSE(Equal(Value::Int((std::int64_t{1} << 53) + 1), Value::Int(std::int64_t{1} << 53)));
}

TEST(CompareTest, DeepEqualityNeedsIdenticalTypesInside) {
  Value ints = Value::PlainList({Value::Int(1)});
  Value floats = Value::PlainList({Value::Float64(1)});
  // Bare Int 1 and Float64 1 are Equal, but lists are not numeric, so once DeepEquals refuses them
  // no float comparison follows.
  EXPECT_FALSE(Equal(ints, floats)) << "no loose number matching inside lists";
  EXPECT_TRUE(Equal(ints, Value::PlainList({Value::Int(1)})));
  EXPECT_FALSE(Equal(Value::StringList({"a"}), Value::PlainList({Value::String("a")})));
  EXPECT_TRUE(Equal(Value::StringList({"a"}), Value::StringList({"a"})));
  // The elements are identical here, which leaves the list type as the only difference.
  EXPECT_FALSE(Equal(Value::ListOf(kIntList, {Value::Int(1)}), ints));
  EXPECT_TRUE(Equal(Value::PlainMap({{"k", Value::String("v")}}),
                    Value::PlainMap({{"k", Value::String("v")}})));
  EXPECT_FALSE(Equal(Value::PlainMap({{"k", Value::String("v")}}),
                     Value::Cond({{"k", Value::String("v")}})));
  // Map values follow the same rule as list elements: Int 1 does not match Float64 1.
  EXPECT_FALSE(Equal(Value::PlainMap({{"k", Value::Int(1)}}),
                     Value::PlainMap({{"k", Value::Float64(1)}})));
}

// Contains applies Equal to the direct elements, so a list with Float64 2 holds Int 2. The list
// ["a"] does not hold the list ["a"], because its one element is a text; [["a"]] does.
TEST(CompareTest, ContainsTable) {
  struct Row {
    std::string what;
    Value collection;
    Value item;
    bool want;
  };
  // The two named string rows show that the collection is checked by kind and the item by exact
  // type, so swapping the types changes the answer.
  const std::vector<Row> rows = {
      {"list member, loose number", Value::PlainList({Value::Float64(2)}), Value::Int(2), true},
      {"list without it", Value::PlainList({Value::String("a")}), Value::String("b"), false},
      {"string list member", Value::StringList({"a", "b"}), Value::String("b"), true},
      {"list of lists needs an equal list",
       Value::PlainList({Value::PlainList({Value::String("a")})}),
       Value::PlainList({Value::String("a")}), true},
      {"list does not intersect", Value::PlainList({Value::String("a")}),
       Value::PlainList({Value::String("a")}), false},
      {"substring", Value::String("hello"), Value::String("ell"), true},
      {"empty substring", Value::String(""), Value::String(""), true},
      {"not a substring", Value::String("hello"), Value::String("xyz"), false},
      {"named string collection", Value::Text(kName, "hello"), Value::String("he"), true},
      {"named string item", Value::String("hello"), Value::Text(kName, "he"), false},
      {"number in text", Value::String("5"), Value::Float64(5), false},
      {"null collection", Value(), Value(), false},
      {"map collection", Value::PlainMap({{"a", Value()}}), Value::String("a"), false},
  };
  for (const Row& r : rows) EXPECT_EQ(Contains(r.collection, r.item), r.want) << r.what;
}

}  // namespace
}  // namespace tavrel::compare
