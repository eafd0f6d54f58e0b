// What each default operator means, case by case, through loaded rules.
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"
#include "tavrel/compiler.h"
#include "tavrel/internal/compare/compare.h"
#include "tavrel/test_subject.h"

namespace tavrel {
namespace {

using testing::FieldSubject;

constexpr ActionFor<FieldSubject> kRead{"read"};

// Whether one rule with the given condition allows a subject whose field "f"
// holds field (a null field is a missing one).
bool Eval(const std::string& condition, const Value& field,
          std::shared_ptr<const Map> vars = nullptr) {
  std::string json = R"([{"action":"read","subject":"s","conditions":)" + condition + "}]";
  Result<Ability> ability = LoadFromJSON(json, std::nullopt, std::nullopt, std::move(vars));
  // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed load is
  // recorded here, so even a row that wants false fails the test.
  EXPECT_TRUE(ability.has_value()) << condition << ": " << ability.error().message();
  if (!ability) return false;
  Map fields;
  // A null is left out of the map instead of stored, so the rows with Value() test a subject that
  // lacks the field.
  if (!field.is_null()) fields.emplace("f", field);
  return Can(*ability, kRead, FieldSubject("s", std::move(fields)));
}

struct Row {
  std::string condition;
  Value field;
  bool want;
};

void RunTable(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    EXPECT_EQ(Eval(r.condition, r.field), r.want) << r.condition << " on " << r.field.type().name();
  }
}

// Numbers compare by value across types, so the JSON float 1 equals an Int or a Uint8. Text
// against a number is not comparable, which makes the order operators false and "$ne" true. Text
// sorts by bytes: "B" (0x42) is less than "a" (0x61). Operators in one object must hold together,
// so 3 passes "$gt":1 but fails "$lt":3.
TEST(OpsTest, EqualityAndOrder) {
  RunTable({
      {R"({"f":{"$eq":1}})", Value::Int(1), true},  // a JSON float against an integer
      {R"({"f":{"$eq":"1"}})", Value::Int(1), false},
      {R"({"f":1})", Value::Uint8(1), true},  // a plain field value compares by "$eq"
      {R"({"f":{"$ne":"1"}})", Value::Int(1), true},
      {R"({"f":{"$gt":5}})", Value::String("10"), false},  // not comparable
      {R"({"f":{"$gte":5}})", Value::String("10"), false},
      {R"({"f":{"$lt":5}})", Value::String("10"), false},
      {R"({"f":{"$lte":5}})", Value::String("10"), false},
      {R"({"f":{"$ne":5}})", Value::String("10"), true},
      {R"({"f":{"$gt":5}})", Value::Int16(6), true},
      {R"({"f":{"$gte":6}})", Value::Float32(6), true},
      {R"({"f":{"$lt":true}})", Value::Bool(false), true},
      {R"({"f":{"$gt":"a"}})", Value::String("b"), true},
      {R"({"f":{"$lt":"a"}})", Value::String("B"), true},
      {R"({"f":{"$gt":1,"$lt":3}})", Value::Int(2), true},
      {R"({"f":{"$gt":1,"$lt":3}})", Value::Int(3), false},
  });
}

// A missing field reads as null, and null equals null, so the operators that include equality hold
// and the strict ones do not. Null is not 0 either, which makes "$ne" with 0 true for a subject
// without the field.
TEST(OpsTest, NullFieldAgainstNullOperand) {
  RunTable({
      {R"({"f":{"$eq":null}})", Value(), true},
      {R"({"f":{"$gte":null}})", Value(), true},
      {R"({"f":{"$lte":null}})", Value(), true},
      {R"({"f":{"$gt":null}})", Value(), false},
      {R"({"f":{"$lt":null}})", Value(), false},
      {R"({"f":null})", Value(), true},
      {R"({"f":{"$eq":0}})", Value(), false},
      {R"({"f":{"$ne":0}})", Value(), true},
  });
}

// "$in" looks for the field inside the operand, "$contains" for the operand inside the field. Text
// is searched for a substring, but a map is not searched by key. "$nin" negates "$in": the operand
// 5 offers nothing to search, so "$nin" is true even for the field 5.
TEST(OpsTest, InNinContains) {
  RunTable({
      {R"({"f":{"$in":["a","b"]}})", Value::String("b"), true},
      {R"({"f":{"$in":["a","b"]}})", Value::String("c"), false},
      {R"({"f":{"$in":[1,2]}})", Value::Int32(2), true},
      // A list-valued field is in the operand only when the operand holds an equal list.
      {R"({"f":{"$in":["a","b"]}})", Value::StringList({"a"}), false},
      {R"({"f":{"$in":[["a"]]}})", Value::PlainList({Value::String("a")}), true},
      {R"({"f":{"$in":"prod-eu"}})", Value::String("prod"), true},  // substring of the text
      {R"({"f":{"$nin":"prod-eu"}})", Value::String("dev"), true},
      {R"({"f":{"$nin":"prod-eu"}})", Value::String("eu"), false},
      {R"({"f":{"$nin":5}})", Value::Float64(5), true},  // no list and no text: always true
      {R"({"f":{"$nin":["a"]}})", Value::String("a"), false},
      {R"({"f":{"$contains":"b"}})", Value::StringList({"a", "b"}), true},
      {R"({"f":{"$contains":"c"}})", Value::StringList({"a", "b"}), false},
      {R"({"f":{"$contains":"ell"}})", Value::String("hello"), true},
      {R"({"f":{"$contains":1}})", Value::PlainList({Value::Int(1)}), true},
      {R"({"f":{"$contains":"a"}})", Value::PlainMap({{"a", Value()}}), false},
  });
}

// "$exists" needs a boolean; the operand 1 matches neither a present field nor a missing one.
// "$size" counts list elements, map entries or bytes of text, and cuts a fraction toward zero, so
// 2.9 asks for 2. A number has no length, and the text "2" is not converted to an operand.
TEST(OpsTest, ExistsAndSize) {
  RunTable({
      {R"({"f":{"$exists":true}})", Value::String(""), true},
      {R"({"f":{"$exists":true}})", Value(), false},
      {R"({"f":{"$exists":false}})", Value(), true},
      {R"({"f":{"$exists":false}})", Value::Int(0), false},
      {R"({"f":{"$exists":1}})", Value::Int(0), false},
      {R"({"f":{"$exists":1}})", Value(), false},
      {R"({"f":{"$size":2}})", Value::StringList({"a", "b"}), true},
      {R"({"f":{"$size":2}})", Value::PlainMap({{"a", Value()}, {"b", Value()}}), true},
      {R"({"f":{"$size":2}})", Value::String("ab"), true},
      {R"({"f":{"$size":2}})", Value::String("\u00e9"), true},  // bytes, not characters
      {R"({"f":{"$size":2.9}})", Value::StringList({"a", "b"}), true},
      {R"({"f":{"$size":-0.5}})", Value::StringList({}), true},  // truncates to 0
      {R"({"f":{"$size":3}})", Value::StringList({"a", "b"}), false},
      {R"({"f":{"$size":2}})", Value::Int(2), false},
      {R"({"f":{"$size":"2"}})", Value::String("ab"), false},
      {R"({"f":{"$size":-1}})", Value::StringList({}), false},
      {R"({"f":{"$size":1e300}})", Value::StringList({}), false},
      {R"({"f":{"$size":18446744073709551616}})", Value::StringList({}), false},
  });
}

TEST(OpsTest, SizeOperandsThatNeverMatch) {
  // Operands from variables reach "$size" with types JSON cannot make.
  const double inf = std::numeric_limits<double>::infinity();
  // C++ leaves the conversion of NaN, infinity or 2^63 to a signed 64-bit integer undefined, so
  // such operands have to be ruled out before a cast.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct SizeRow {
    Value operand;
    Value field;
    bool want;
  };
  // Int counts with its value and Float64 after truncation, while the other number types here
  // match just as zero: Int64(1) misses the list of one element that Int(1) matches, yet Int64(0)
  // matches an empty list.
  const std::vector<SizeRow> rows = {
      {Value::Float64(nan), Value::StringList({}), false},
      {Value::Float64(inf), Value::StringList({}), false},
      {Value::Float64(-inf), Value::StringList({}), false},
      {Value::Float64(0x1p63), Value::StringList({}), false},  // beyond every length
      {Value::Float64(1e300), Value::StringList({}), false},
      {Value::Float64(-0.5), Value::StringList({}), true},  // truncated toward zero
      {Value::Int(-1), Value::StringList({}), false},
      {Value::Uint64(18446744073709551615u), Value::StringList({}), false},
      {Value::Int(1), Value::StringList({"a"}), true},
      {Value::Int64(1), Value::StringList({"a"}), false},  // only the default integer counts
      {Value::Int64(0), Value::StringList({}), true},      // other kinds: zero is length 0
      {Value::Uint8(0), Value::String(""), true},
      {Value::Float32(0), Value::String(""), true},
      {Value::Float32(1), Value::String("a"), false},
  };
  for (const SizeRow& r : rows) {
    auto vars = std::make_shared<const Map>(Map{{"n", r.operand}});
    EXPECT_EQ(Eval(R"({"f":{"$size":"{{ .n }}"}})", r.field, vars), r.want)
        << r.operand.type().name() << " " << r.operand.ToDouble();
  }
}

// A bad pattern gives a rule that loads but does not match; Eval would report a failed load. On
// 5000 letters a and a b, (a+)+$ makes a backtracking matcher try exponentially many splits, so
// the search needs bounded time. In the last two rows the field equals the pattern, so the lengths
// 1024 and 1025 alone decide.
TEST(OpsTest, Regex) {
  RunTable({
      {R"({"f":{"$regex":"^/app/"}})", Value::String("/app/db"), true},
      {R"({"f":{"$regex":"db"}})", Value::String("/app/db/x"), true},  // no implicit anchors
      {R"({"f":{"$regex":"^db$"}})", Value::String("/app/db"), false},
      {R"({"f":{"$regex":"("}})", Value::String("("), false},  // does not compile
      {R"({"f":{"$regex":"a"}})", Value::StringList({"a"}), false},
      {R"({"f":{"$regex":1}})", Value::String("1"), false},
      {R"({"f":{"$regex":"(a+)+$"}})", Value::String(std::string(5000, 'a') + "b"), false},
      {R"({"f":{"$regex":"a{1000}{1000}"}})", Value::String("a"), false},  // too large
      {R"({"f":{"$regex":"\\pL{1000}"}})", Value::String("a"), false},     // too large
      // Patterns up to 1024 bytes compile; longer ones do not.
      {R"({"f":{"$regex":")" + std::string(1024, 'a') + R"("}})",
       Value::String(std::string(1024, 'a')), true},
      {R"({"f":{"$regex":")" + std::string(1025, 'a') + R"("}})",
       Value::String(std::string(1025, 'a')), false},
  });
}

TEST(OpsTest, ElemMatchAndAll) {
  // One element matches env prod and one does not, so the same value tells "$elemMatch", where one
  // is enough, from "$all", where both must match.
  Value maps = Value::PlainList({Value::PlainMap({{"env", Value::String("dev")}}),
                                 Value::PlainMap({{"env", Value::String("prod")}})});
  auto subject = std::make_shared<FieldSubject>("x", Map{{"env", Value::String("prod")}});
  constexpr Type kRecord{"record", Kind::kRecord};
  Value subjects = Value::PlainList({Value::Record(kRecord, subject)});
  // A text element such as "a" fails even the empty condition, so {} here still asks for an
  // object. "$all" on an empty list is false, not true for want of a counterexample. An element
  // without the key reads it as null, which makes {"missing":null} match.
  RunTable({
      {R"({"f":{"$elemMatch":{}}})", Value::PlainList({Value::PlainMap({})}), true},
      {R"({"f":{"$elemMatch":{}}})", Value::StringList({"a"}), false},
      {R"({"f":{"$elemMatch":{"env":"prod"}}})", maps, true},
      {R"({"f":{"$elemMatch":{"env":"stage"}}})", maps, false},
      {R"({"f":{"$elemMatch":{"missing":null}}})", maps, true},
      {R"({"f":{"$elemMatch":{"env":"prod"}}})", subjects, true},
      {R"({"f":{"$elemMatch":{"$or":[{"env":"x"},{"env":"dev"}]}}})", maps, true},
      {R"({"f":{"$elemMatch":5}})", maps, true},  // a non-object operand: always true
      {R"({"f":{"$elemMatch":{}}})", Value::PlainMap({}), false},
      {R"({"f":{"$all":{"env":{"$exists":true}}}})", maps, true},
      {R"({"f":{"$all":{"env":"prod"}}})", maps, false},
      {R"({"f":{"$all":{}}})", Value::PlainList({}), false},
      {R"({"f":{"$all":{}}})", Value::PlainList({Value::PlainMap({}), Value::String("a")}), false},
      {R"({"f":{"$all":{"env":"prod"}}})", subjects, true},
  });
}

TEST(OpsTest, ConditionOperators) {
  // An empty "$and" is true and an empty "$or" false. A nested 5 or 1 counts as true, as does an
  // empty object, so "$or" with [5] holds while "$not" with 1 or {} is false.
  RunTable({
      {R"({"$and":[]})", Value(), true},
      {R"({"$or":[]})", Value(), false},
      {R"({"$or":[5]})", Value(), true},              // a non-object element is always true
      {R"({"$and":{"f":1}})", Value::Int(1), false},  // not a list: always false
      {R"({"$or":"x"})", Value(), false},
      {R"({"$and":[{"f":{"$gt":1}},{"f":{"$lt":3}}]})", Value::Int(2), true},
      {R"({"$and":[{"f":{"$gt":1}},{"f":{"$lt":3}}]})", Value::Int(4), false},
      {R"({"$or":[{"f":1},{"f":2}]})", Value::Int(2), true},
      {R"({"$or":[{"f":1},{"f":2}]})", Value::Int(3), false},
      {R"({"$not":{"f":1}})", Value::Int(1), false},
      {R"({"$not":{"f":1}})", Value::Int(2), true},
      {R"({"$not":1})", Value::Int(2), false},  // a non-object operand: always false
      {R"({"$not":{}})", Value::Int(2), false},
      {R"({"$foo":1})", Value(), false},  // an unregistered "$" key is a field named $foo
  });
  // The same condition matches once the subject has a field named $foo. Under a field name an
  // unknown "$" key fails the load instead, as the "$prefix" test shows.
  EXPECT_TRUE(
      Can(LoadFromJSON(R"([{"action":"read","subject":"s","conditions":{"$foo":1}}])").value(),
          kRead, FieldSubject("s", {{"$foo", Value::Int(1)}})));
}

// One plain key among "$" keys turns the object from a set of operators into an ordinary value. So
// {"$eq":1,"x":2} does not match the field 1, as "$eq" is no operator there, but it matches a map
// with the same two entries.
TEST(OpsTest, ConstantCompilations) {
  RunTable({
      {R"({"f":{}})", Value(), true},                      // empty object: always true
      {R"({"f":{"$eq":1,"x":2}})", Value::Int(1), false},  // mixed keys: compared whole
      {R"({"f":{"$eq":1,"x":2}})",
       Value::PlainMap({{"$eq", Value::Float64(1)}, {"x", Value::Float64(2)}}), true},
      {R"({})", Value(), true},
  });
}

TEST(OpsTest, Variables) {
  auto vars = std::make_shared<const Map>(Map{
      {"user", Value::String("u1")},
      {"ops", Value::PlainMap({{"$in", Value::PlainList({Value::String("a")})}})},
      {"bad", Value::PlainMap({{"$nope", Value::Int(1)}})},
  });
  EXPECT_TRUE(Eval(R"({"f":"{{ .user }}"})", Value::String("u1"), vars));
  EXPECT_TRUE(Eval(R"({"f":"{{.user}}"})", Value::String("u1"), vars));
  EXPECT_TRUE(Eval(R"({"f":{"$ne":"{{ .user }}"}})", Value::String("u2"), vars));
  // A variable whose value is an operator object compiles as one, unvalidated.
  EXPECT_TRUE(Eval(R"({"f":"{{ .ops }}"})", Value::String("a"), vars));
  // Written out in the rule, "$nope" would fail the load. Coming from a variable it is not
  // validated, so the rule loads and the condition does not match.
  EXPECT_FALSE(Eval(R"({"f":"{{ .bad }}"})", Value::Int(1), vars));
  // Inside a list a reference stays a reference: equal to nothing but a reference.
  EXPECT_FALSE(Eval(R"({"f":{"$in":["{{ .user }}"]}})", Value::String("u1"), vars));
  EXPECT_TRUE(Eval(R"({"f":{"$in":["{{ .user }}"]}})", Value::VarRef("user"), vars));
  // Texts that only look like references stay texts.
  EXPECT_TRUE(Eval(R"({"f":"x{{ .user }}"})", Value::String("x{{ .user }}"), vars));
}

// Operands of plain strings take a shorter path than the loose comparison;
// both must answer alike for every kind of field.
TEST(OpsTest, PlainStringOperandsAgreeWithLooseComparison) {
  // Several values sit close to the text dev: a shorter text, a list and a map holding it, and a
  // kVarRef with the same characters but another type, on which a comparison of characters alone
  // could differ from compare::Equal.
  const Value fields[] = {
      Value(),
      Value::String("dev"),
      Value::String("de"),
      Value::String(""),
      Value::Text(types::kVarRef, "dev"),
      Value::StringList({"dev"}),
      Value::Int(1),
      Value::Float64(1),
      Value::Bool(true),
      Value::PlainMap({{"dev", Value::String("dev")}}),
  };
  struct Case {
    std::string op;
    std::string operand;
    bool (*general)(const Value& field, const Value& operand);
    // Must hold the same value as the JSON in operand, since Eval reads the text and general reads
    // this.
    Value operand_value;
  };
  // The "$in" and "$nin" rows swap the arguments because Contains takes the container first, and
  // for these operators that is the operand.
  const Case cases[] = {
      {"$eq", R"("dev")", [](const Value& x, const Value& v) { return compare::Equal(x, v); },
       Value::String("dev")},
      {"$eq", R"("")", [](const Value& x, const Value& v) { return compare::Equal(x, v); },
       Value::String("")},
      {"$ne", R"("dev")", [](const Value& x, const Value& v) { return !compare::Equal(x, v); },
       Value::String("dev")},
      {"$in", R"(["x","dev"])",
       [](const Value& x, const Value& v) { return compare::Contains(v, x); },
       Value::PlainList({Value::String("x"), Value::String("dev")})},
      {"$in", R"([])", [](const Value& x, const Value& v) { return compare::Contains(v, x); },
       Value::PlainList({})},
      {"$nin", R"(["x","dev"])",
       [](const Value& x, const Value& v) { return !compare::Contains(v, x); },
       Value::PlainList({Value::String("x"), Value::String("dev")})},
      {"$nin", R"([])", [](const Value& x, const Value& v) { return !compare::Contains(v, x); },
       Value::PlainList({})},
  };
  for (const Case& c : cases) {
    for (const Value& field : fields) {
      // The expected value is computed by the loose comparison, not written down, so this checks
      // agreement over 7 cases times 10 fields.
      EXPECT_EQ(Eval(R"({"f":{")" + c.op + R"(":)" + c.operand + "}}", field),
                c.general(field, c.operand_value))
          << c.op << " " << c.operand << " on " << field.type().name();
    }
  }
}

TEST(OpsTest, UnresolvedMarkerEqualsNothing) {
  // Resolve returns this marker for a variable it cannot resolve. If it equalled null, {"f":"{{ .x
  // }}"} with x undefined would match a subject that lacks f. Not equalling itself keeps two
  // unresolved references from matching each other.
  const Value& marker = UnresolvedMarker();
  EXPECT_FALSE(compare::Equal(marker, marker));
  EXPECT_FALSE(compare::Equal(marker, Value()));
  // kNotComparable keeps the order operators false as well, including "$gte" and "$lte", which
  // hold for equal values.
  EXPECT_EQ(compare::Compare(marker, marker), compare::kNotComparable);
}

TEST(OpsTest, CustomFieldOperatorThroughCompare) {
  // With returns a new set and leaves the one it is called on unchanged. The predicate checks both
  // types before it reads the text, since the field may hold a number or, when missing, null.
  FieldOps ops = DefaultFieldOps().With("$prefix", Compare([](const Value& x, const Value& v) {
                                          return x.Is(types::kString) && v.Is(types::kString) &&
                                                 x.string_value().starts_with(v.string_value());
                                        }));
  auto ability = LoadFromJSON(
      R"([{"action":"read","subject":"s","conditions":{"f":{"$prefix":"/app"}}}])", ops);
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  EXPECT_TRUE(Can(*ability, kRead, FieldSubject("s", {{"f", Value::String("/app/x")}})));
  EXPECT_FALSE(Can(*ability, kRead, FieldSubject("s", {{"f", Value::String("/ap")}})));
  // Without the operator the same rules fail to load.
  auto refused =
      LoadFromJSON(R"([{"action":"read","subject":"s","conditions":{"f":{"$prefix":"/app"}}}])");
  // The operator set belongs to one call, so this load knows just the defaults. The message
  // locates the key by rule index, subject, action and field.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "ability build validation failed:\n  - rule[0](s/read).f: unknown operator "
            "\"$prefix\"");
}

}  // namespace
}  // namespace tavrel
