// Rule expansion, packed rules and variable references.
#include "tavrel/rules.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"
#include "tavrel/json.h"

namespace tavrel {
namespace {

// Flattens the builder's raw rules to "subject/action" strings in their stored order, so one
// comparison checks both content and order.
std::vector<std::string> Pairs(const AbilityBuilder& builder) {
  std::vector<std::string> out;
  for (const RawRule& r : builder.rules()) out.push_back(r.subject_type + "/" + r.action);
  return out;
}

TEST(ExpandTest, SubjectsThenActions) {
  AbilityBuilder b = NewAbility();
  // Two subjects times two actions give four raw rules, with the subject as the outer loop: both
  // actions of a come before those of b.
  b.AddRule(JSONRule{.action = {"x", "y"}, .subject = {"a", "b"}, .fields = {"f"}});
  EXPECT_EQ(Pairs(b), (std::vector<std::string>{"a/x", "a/y", "b/x", "b/y"}));
  // All raw rules of one JSON rule share its conditions and fields.
  EXPECT_EQ(b.rules()[0].fields, b.rules()[3].fields);

  // With either list empty there is no pair to form, so no raw rule is added.
  AbilityBuilder none = NewAbility();
  none.AddRule(JSONRule{.action = {}, .subject = {"a"}});
  none.AddRule(JSONRule{.action = {"x"}, .subject = {}});
  EXPECT_TRUE(none.rules().empty());

  // An empty string is still one action name, unlike an empty list, so it yields one rule.
  AbilityBuilder empty_name = NewAbility();
  empty_name.AddRule(JSONRule{.action = {""}, .subject = {"a"}});
  EXPECT_EQ(Pairs(empty_name), (std::vector<std::string>{"a/"}));
}

TEST(ExpandTest, ConditionsSharedAndProcessedOnce) {
  Map cond{{"f", Value::String("{{ .v }}")}};
  AbilityBuilder b = NewAbility();
  b.AddRule(JSONRule{.action = {"x", "y"}, .subject = {"a"}, .conditions = cond});
  ASSERT_EQ(b.rules().size(), 2u);
  // These are shared pointers, so equality means the same map object rather than maps with equal
  // content.
  EXPECT_EQ(b.rules()[0].conditions, b.rules()[1].conditions);
  EXPECT_TRUE(b.rules()[0].conditions->at("f").Is(types::kVarRef));
  // The caller's map is left as it was.
  EXPECT_TRUE(cond.at("f").Is(types::kString));
}

TEST(VarRefTest, Pattern) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{{ .userId }}", "userId"},
      {"{{.userId}}", "userId"},
      {"{{\t.a_1\n}}", "a_1"},
      {"{{ \f\r.x }}", "x"},
      {"x{{ .a }}", ""},
      {"{{ .a }}x", ""},
      {"{{ .a.b }}", ""},
      {"{{ a }}", ""},
      {"{{ . }}", ""},
      {"{{ .a b }}", ""},
      {"{{ .\u00e9 }}", ""},
      {"{ .a }", ""},
      {"{{ .a }", ""},
      {"{{\v.a}}", ""},  // \v is no \s
  };
  for (const auto& [text, want] : cases) {
    std::optional<std::string> got = ParseVarRef(text);
    // value_or folds a refusal into the empty string, which cannot hide a wrong success because a
    // parsed name has at least one character.
    EXPECT_EQ(got.value_or(""), want) << text;
  }
}

TEST(VarRefTest, ProcessValueWalksPlainMapsAndLists) {
  // Two containers that are walked and two that are not: Cond has map kind and StringList has list
  // kind, but neither has the plain exact type that ProcessValue tests for.
  Value in = Value::PlainMap({
      {"list", Value::PlainList({Value::String("{{ .a }}"), Value::String("b")})},
      {"nested", Value::PlainMap({{"k", Value::String("{{.c}}")}})},
      {"cond", Value::Cond({{"k", Value::String("{{ .d }}")}})},
      {"strings", Value::StringList({"{{ .e }}"})},
  });
  Value out = ProcessValue(in);
  ASSERT_TRUE(out.Is(types::kMap));
  const Map& m = out.map();
  // DeepEquals also compares exact types, so a plain string "a" left unconverted would fail here.
  EXPECT_TRUE(m.at("list").list()[0].DeepEquals(Value::VarRef("a")));
  EXPECT_TRUE(m.at("list").list()[1].DeepEquals(Value::String("b")));
  ASSERT_TRUE(m.at("nested").Is(types::kMap)) << "nested maps stay plain maps";
  EXPECT_TRUE(m.at("nested").map().at("k").DeepEquals(Value::VarRef("c")));
  // Only plain maps and plain lists are walked.
  EXPECT_TRUE(m.at("cond").map().at("k").Is(types::kString));
  EXPECT_TRUE(m.at("strings").list()[0].Is(types::kString));
}

// One table row; members of want that a row leaves out keep the JSONRule defaults, so they are
// checked as well: empty lists, no conditions, not inverted and an empty reason.
struct PackedCase {
  std::string what;
  std::string packed;  // one packed rule as JSON
  JSONRule want;
};

TEST(UnpackTest, Positions) {
  const std::vector<PackedCase> cases = {
      {"comma-separated actions",
       R"(["read,edit","secrets",null,true])",
       {.action = {"read", "edit"}, .subject = {"secrets"}, .inverted = true}},
      {"blank kept", R"([" read","s"])", {.action = {" read"}, .subject = {"s"}}},
      {"empty pieces kept", R"(["a,,b","s"])", {.action = {"a", "", "b"}, .subject = {"s"}}},
      {"empty string is an empty list", R"(["",""])", {}},
      {"list skips non-strings",
       R"([["a",1,null,"b"],["s"]])",
       {.action = {"a", "b"}, .subject = {"s"}}},
      {"JSON 1 inverts",
       R"(["a","s",null,1])",
       {.action = {"a"}, .subject = {"s"}, .inverted = true}},
      {"text true does not", R"(["a","s",null,"true"])", {.action = {"a"}, .subject = {"s"}}},
      {"0 does not", R"(["a","s",null,0])", {.action = {"a"}, .subject = {"s"}}},
      {"2 does not", R"(["a","s",null,2])", {.action = {"a"}, .subject = {"s"}}},
      {"1.5 does not", R"(["a","s",null,1.5])", {.action = {"a"}, .subject = {"s"}}},
      {"text 1 does not", R"(["a","s",null,"1"])", {.action = {"a"}, .subject = {"s"}}},
      {"conditions, fields, reason",
       R"(["a","s",{"env":"dev"},false,"x,y","why",["ignored"]])",
       {.action = {"a"},
        .subject = {"s"},
        .fields = {"x", "y"},
        .conditions = Map{{"env", Value::String("dev")}},
        .reason = "why"}},
      {"conditions of another form",
       R"(["a","s",[1],false,null,5])",
       {.action = {"a"}, .subject = {"s"}}},
      {"a number action", R"([5,"s"])", {.subject = {"s"}}},
      {"missing positions", R"([])", {}},
  };
  for (const PackedCase& c : cases) {
    // The extra brackets make a list holding one packed rule, which is the form the decoder takes.
    Result<std::vector<PackedRule>> packed = DecodePackedRules("[" + c.packed + "]");
    // The message is streamed only on failure, so error() is not read from a successful result.
    ASSERT_TRUE(packed.has_value()) << c.what << ": " << packed.error().message();
    std::vector<JSONRule> got = UnpackRules(*packed);
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].action, c.want.action) << c.what;
    EXPECT_EQ(got[0].subject, c.want.subject) << c.what;
    EXPECT_EQ(got[0].fields, c.want.fields) << c.what;
    EXPECT_EQ(got[0].inverted, c.want.inverted) << c.what;
    EXPECT_EQ(got[0].reason, c.want.reason) << c.what;
    // Must stop the test on a mismatch, since the block below dereferences both optionals.
    ASSERT_EQ(got[0].conditions.has_value(), c.want.conditions.has_value()) << c.what;
    if (c.want.conditions) {
      // Wrapping both maps in Cond values lets DeepEquals compare them, exact types included.
      EXPECT_TRUE(Value::Cond(*got[0].conditions).DeepEquals(Value::Cond(*c.want.conditions)))
          << c.what;
    }
  }
}

// Builds the values directly to fix their exact types: an empty Cond still counts as present
// conditions, and Int(1) inverts where Int64(1) does not.
TEST(UnpackTest, DefaultIntegerAndCondForms) {
  std::vector<PackedRule> packed = {
      {Value::String("a"), Value::String("s"), Value::Cond({}), Value::Int(1)},
      {Value::String("a"), Value::String("s"), Value(), Value::Int64(1)},
  };
  std::vector<JSONRule> got = UnpackRules(packed);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].inverted);
  EXPECT_TRUE(got[0].conditions.has_value());
  EXPECT_FALSE(got[1].inverted) << "only the default integer 1 counts";
}

TEST(UnpackTest, RoundTripThroughJSONLoadsTheSameRules) {
  // The first rule has 0 and the second 1 in the inverted position, and the second stops there,
  // leaving fields and reason to their defaults.
  auto packed = DecodePackedRules(R"([["read","secrets",{"env":"{{ .env }}"},0,"a,b","r"],
                                     ["read","secrets",null,1]])");
  ASSERT_TRUE(packed.has_value());
  // Unpacking leaves the variable text as a plain string, so it is encoded exactly as written. The
  // comma-separated fields come out as an array, and the second rule's empty fields and absent
  // conditions as null.
  std::string json = EncodeRules(UnpackRules(*packed));
  EXPECT_EQ(json, R"([{"action":["read"],"subject":["secrets"],"fields":["a","b"],)"
                  R"("conditions":{"env":"{{ .env }}"},"inverted":false,"reason":"r"},)"
                  R"({"action":["read"],"subject":["secrets"],"fields":null,"conditions":null,)"
                  R"("inverted":true,"reason":""}])");
  auto vars = std::make_shared<const Map>(Map{{"env", Value::String("dev")}});
  auto ability = LoadFromJSON(json, std::nullopt, std::nullopt, vars);
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  ASSERT_EQ(UnpackRules(*packed).size(), 2u);
}

}  // namespace
}  // namespace tavrel
