// The JSON rule list: forms of each key, failures, hostile input.
#include "tavrel/json.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"

namespace tavrel {
namespace {

TEST(DecodeRulesTest, ListKeys) {
  struct Case {
    std::string json;
    StringOrSlice want;
  };
  const std::vector<Case> cases = {
      {"null", {}},
      {R"("read")", {"read"}},
      {R"("")", {""}},
      {R"(["a","b"])", {"a", "b"}},
      {R"(["a",null])", {"a", ""}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    // The form brings its own quotes or brackets, so "read" gives
    // [{"action":"read","subject":"read","fields":"read"}]. null and [] both decode to an empty
    // list, "" to a list of one empty string, and a null element keeps its place as an empty
    // string.
    auto rules = DecodeRules(R"([{"action":)" + c.json + R"(,"subject":)" + c.json +
                             R"(,"fields":)" + c.json + "}]");
    ASSERT_TRUE(rules.has_value()) << c.json << ": " << rules.error().message();
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].action, c.want) << c.json;
    EXPECT_EQ((*rules)[0].subject, c.want) << c.json;
    EXPECT_EQ((*rules)[0].fields, c.want) << c.json;
    auto direct = UnmarshalStringOrSlice(c.json);
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, c.want);
  }
  // One bad element spoils the whole list: ["a",1] is refused, and a nested list is no string. The
  // error text lacks the key's name, so the failure output adds it.
  for (const std::string bad : {"3", "true", "{}", R"(["a",1])", R"([["a"]])"}) {
    for (const std::string key : {"action", "subject", "fields"}) {
      auto rules = DecodeRules(R"([{")" + key + R"(":)" + bad + "}]");
      ASSERT_FALSE(rules.has_value()) << key << " " << bad;
      EXPECT_EQ(rules.error().message(), "expected string or array of strings");
    }
  }
}

TEST(DecodeRulesTest, KeysMatchWithoutLetterCase) {
  auto rules = DecodeRules(
      R"([{"ACTION":"read","Subject":"s","inVerted":true,"REASON":"r","unknown":5,
           "Conditions":{"f":1}}])");
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  const JSONRule& r = (*rules)[0];
  EXPECT_EQ(r.action, StringOrSlice{"read"});
  EXPECT_EQ(r.subject, StringOrSlice{"s"});
  EXPECT_TRUE(r.inverted);
  EXPECT_EQ(r.reason, "r");
  ASSERT_TRUE(r.conditions.has_value());
  EXPECT_TRUE(r.conditions->at("f").Is(types::kFloat64));

  // Unicode folding: the long s is an s; a dotted capital I is no i.
  rules = DecodeRules(R"([{"action":"a","\u017Fubject":"s","actİon":"b"}])");
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ((*rules)[0].subject, StringOrSlice{"s"});
  EXPECT_EQ((*rules)[0].action, StringOrSlice{"a"});
  // Keys are read in the order written: the later one wins.
  rules = DecodeRules(R"([{"action":"a","ACTION":"b"},{"Action":"b","action":"a"}])");
  ASSERT_TRUE(rules.has_value());
  // The exact lower-case spelling comes first in one rule and last in the other, so the results b
  // and a show that order decides and an exact match gets no preference.
  EXPECT_EQ((*rules)[0].action, StringOrSlice{"b"});
  EXPECT_EQ((*rules)[1].action, StringOrSlice{"a"});
  // A later conditions object adds to the earlier one; a later null drops both.
  rules = DecodeRules(R"([{"conditions":{"a":1,"b":1},"Conditions":{"b":2,"c":2}},
                          {"conditions":{"a":1},"CONDITIONS":null}])");
  ASSERT_TRUE(rules.has_value());
  ASSERT_TRUE((*rules)[0].conditions.has_value());
  // The objects merge key by key: a comes from the first, c from the second, and b goes from 1 to
  // 2. Replacing the first object would lose a.
  EXPECT_EQ(EncodeValue(Value::PlainMap(*(*rules)[0].conditions)), R"({"a":1,"b":2,"c":2})");
  EXPECT_FALSE((*rules)[1].conditions.has_value());
}

// An absent key and a null both leave conditions without a value, while {} yields a map that is
// present but empty. EncodeRules keeps the same distinction, writing null for one and {} for the
// other.
TEST(DecodeRulesTest, ConditionsAndScalars) {
  auto rules = DecodeRules(R"([{"action":"a","subject":"s"},
                               {"action":"a","subject":"s","conditions":null},
                               {"action":"a","subject":"s","conditions":{}},
                               {"action":"a","subject":"s","conditions":{"n":{"x":[1,true,null,"t"]}}}])");
  ASSERT_TRUE(rules.has_value()) << rules.error().message();
  EXPECT_FALSE((*rules)[0].conditions.has_value());
  EXPECT_FALSE((*rules)[1].conditions.has_value());
  ASSERT_TRUE((*rules)[2].conditions.has_value());
  EXPECT_TRUE((*rules)[2].conditions->empty());
  const Value& n = (*rules)[3].conditions->at("n");
  ASSERT_TRUE(n.Is(types::kMap));
  const List& x = n.map().at("x").list();
  ASSERT_EQ(x.size(), 4u);
  EXPECT_TRUE(x[0].Is(types::kFloat64));
  EXPECT_TRUE(x[1].Is(types::kBool));
  EXPECT_TRUE(x[2].is_null());
  EXPECT_TRUE(x[3].Is(types::kString));
  EXPECT_TRUE(n.map().at("x").Is(types::kList));
}

// The table holds well-formed JSON of the wrong shape, where the message is fixed word for word
// and names the JSON kind found. The second group is text that does not parse; there just the
// "json: " prefix is checked.
TEST(DecodeRulesTest, Failures) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"inverted":"yes"}])",
       "json: cannot unmarshal string into field \"inverted\" of type bool"},
      {R"([{"inverted":1}])", "json: cannot unmarshal number into field \"inverted\" of type bool"},
      {R"([{"reason":5}])", "json: cannot unmarshal number into field \"reason\" of type string"},
      {R"([{"conditions":[]}])",
       "json: cannot unmarshal array into field \"conditions\" of type object"},
      {R"({"action":"a"})", "json: cannot unmarshal object into a rule list"},
      {R"([5])", "json: cannot unmarshal number into a rule object"},
  };
  for (const auto& [json, want] : cases) {
    auto rules = DecodeRules(json);
    ASSERT_FALSE(rules.has_value()) << json;
    EXPECT_EQ(rules.error().message(), want) << json;
  }
  for (const std::string bad : {"", "[", "[{]", R"([{"action":"a",}])", "[] []", "\xff"}) {
    auto rules = DecodeRules(bad);
    ASSERT_FALSE(rules.has_value()) << bad;
    EXPECT_TRUE(rules.error().message().starts_with("json: ")) << rules.error().message();
    EXPECT_FALSE(LoadFromJSON(bad).has_value());
  }
  // null is accepted both as the document and as a rule, unlike the object and the number refused
  // above.
  EXPECT_TRUE(DecodeRules("null").has_value());
  EXPECT_TRUE(DecodeRules("[null]").has_value());
}

TEST(DecodeRulesTest, HostileInput) {
  // Nesting beyond the limit fails the load rather than the stack.
  std::string deep = R"([{"action":"a","subject":"s","conditions":{"f":)" +
                     std::string(100000, '[') + std::string(100000, ']') + "}}]";
  auto refused = LoadFromJSON(deep);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("json: ")) << refused.error().message();

  // Just within the limit loads.
  std::size_t room = kMaxJSONDepth - 3;  // the list, the rule and the conditions
  std::string fits = R"([{"action":"a","subject":"s","conditions":{"f":)" + std::string(room, '[') +
                     std::string(room, ']') + "}}]";
  EXPECT_TRUE(LoadFromJSON(fits).has_value());

  // Deep "$and" chains also stay within the limit or fail cleanly.
  std::string chain;
  // Each round opens an object and an array, so 200 rounds make 400 levels; the outer list, the
  // rule and the innermost {} bring the depth to 403.
  for (int i = 0; i < 200; ++i) chain += R"({"$and":[)";
  chain += "{}";
  for (int i = 0; i < 200; ++i) chain += "]}";
  EXPECT_FALSE(
      LoadFromJSON(R"([{"action":"a","subject":"s","conditions":)" + chain + "}]").has_value());

  // Huge numbers: beyond every integer, beyond every float.
  for (const std::string n : {"18446744073709551616", "1e308", "-1e308", "1e400", "-1e400",
                              "123456789012345678901234567890", "1e-400"}) {
    auto ability =
        LoadFromJSON(R"([{"action":"a","subject":"s","conditions":{"f":{"$size":)" + n + "}}}]");
    // Either outcome is accepted here: the load fails with a JSON error, or the rule loads and is
    // judged by the check below.
    if (!ability) {
      EXPECT_TRUE(ability.error().message().starts_with("json: ")) << n;
      continue;
    }
    class Sub : public Subject {
     public:
      Value GetField(std::string_view) const override { return Value::StringList({}); }
      std::string_view SubjectType() const override { return "s"; }
    };
    // The field is an empty list, and 1e-400 reads as 0, its length, so that number alone may
    // match. The others must not wrap round to 0: 18446744073709551616 is 2 to the 64th, which
    // would be 0 in 64 bits.
    EXPECT_EQ(ability->Allows("a", Sub()), n == "1e-400") << n;
  }
}

// Underflow gives 0, while overflow is an error and does not turn into infinity.
TEST(DecodeValueTest, NumbersRoundCorrectlyAndOverflowFails) {
  struct Case {
    std::string json;
    double want;
  };
  const std::vector<Case> cases = {
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},  // the largest subnormal
      {"9007199254740993", 9007199254740992.0},              // ties round to even
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"1e-400", 0},
      {"0.00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000000000000000000000000000000000000000000000000000000000000000000000001",
       0},
      {"1e308", 1e308},
  };
  for (const Case& c : cases) {
    auto v = DecodeValue(c.json);
    ASSERT_TRUE(v.has_value()) << c.json << ": " << v.error().message();
    ASSERT_TRUE(v->Is(types::kFloat64)) << c.json;
    // The comparison is exact, so an error in the last bit fails. For example 9007199254740993 is
    // 2^53 + 1, halfway between the doubles 2^53 and 2^53 + 2, and must come out as the first.
    EXPECT_EQ(v->float_value(), c.want) << c.json;
  }
  auto negative_zero = DecodeValue("-0");
  ASSERT_TRUE(negative_zero.has_value());
  // -0 equals 0 under ==, so the sign bit has to be read.
  EXPECT_TRUE(std::signbit(negative_zero->float_value()));

  // In the last number neither the digits nor the exponent overflow alone, but together they pass
  // the largest double, about 1.8e308. The message quotes the number as written, and the list
  // around it shows that nested numbers are checked too.
  for (const std::string big : {"1e400", "-1e400", "10000000000000000000000000000000000000e300"}) {
    auto v = DecodeValue("[" + big + "]");
    ASSERT_FALSE(v.has_value()) << big;
    EXPECT_EQ(v.error().message(), "json: cannot unmarshal number " + big + " into a 64-bit float");
  }
  EXPECT_FALSE(DecodeValue("1.5e99999999999999999999").has_value());  // the parser refuses it
}

TEST(DecodeValueTest, BadUnicodeInStringsReadsAsReplacementCharacter) {
  const std::string r = "\uFFFD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"a\xff"
       "b\"",
       "a" + r + "b"},
      {"\"\xe2\x82\"", r + r},          // a sequence cut short: one per byte
      {"\"\xc0\xaf\"", r + r},          // overlong
      {"\"\xed\xa0\x80\"", r + r + r},  // an encoded surrogate
      {R"("\ud800")", r},
      {R"("\ude00x")", r + "x"},
      {R"("\ud800\u0041")", r + "A"},
      {R"("\ud83d\ude00")", "\U0001F600"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, then plain text
      {"\"caf\u00e9\"", "caf\u00e9"},
  };
  for (const auto& [json, want] : cases) {
    auto v = DecodeValue(json);
    ASSERT_TRUE(v.has_value()) << json << ": " << v.error().message();
    EXPECT_EQ(v->string_value(), want) << json;
  }
  auto keyed = DecodeValue("{\"k\xff\":1}");
  ASSERT_TRUE(keyed.has_value());
  EXPECT_TRUE(keyed->map().contains("k" + r));
  // Outside strings such bytes are still no JSON.
  EXPECT_FALSE(DecodeValue("[1]\xff").has_value());
  EXPECT_FALSE(DecodeValue("\xff").has_value());
}

TEST(EncodeTest, RulesAndValues) {
  // Members left out keep their defaults. An empty list is written as null; an absent map is null
  // too, but an empty one is {}.
  std::vector<JSONRule> rules = {
      {.action = {"read"}, .subject = {"secrets", "folders"}, .conditions = Map{}},
      {.action = {}, .subject = {}, .inverted = true, .reason = "no \"x\""},
  };
  EXPECT_EQ(EncodeRules(rules),
            R"([{"action":["read"],"subject":["secrets","folders"],"fields":null,)"
            R"("conditions":{},"inverted":false,"reason":""},)"
            R"({"action":null,"subject":null,"fields":null,"conditions":null,)"
            R"("inverted":true,"reason":"no \"x\""}])");
  auto back = DecodeRules(EncodeRules(rules));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)[0].subject, rules[0].subject);
  EXPECT_EQ((*back)[1].reason, rules[1].reason);

  // Integers keep their exact digits; passing 18446744073709551615 through a double would round it
  // to 2^64. A whole float drops its fraction, a variable reference turns back into its template
  // text, and infinity, which JSON cannot express, becomes null.
  EXPECT_EQ(EncodeValue(Value::PlainMap(
                {{"a", Value::Float64(1)},
                 {"b", Value::PlainList({Value::Int8(-3), Value::Uint64(18446744073709551615u),
                                         Value::Float64(0.5), Value::Bool(false), Value()})},
                 {"c", Value::VarRef("v")},
                 {"d", Value::Float64(std::numeric_limits<double>::infinity())}})),
            R"({"a":1,"b":[-3,18446744073709551615,0.5,false,null],"c":"{{ .v }}","d":null})");
  EXPECT_EQ(EncodeValue(Value::String("\n\x01")), R"("\n\u0001")");
}

}  // namespace
}  // namespace tavrel
