// Validation of conditions at build time, operator registries and quoting.
#include "tavrel/compiler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"

namespace tavrel {
namespace {

// Builds the whole expected error text: Messages({"x"}) gives the heading followed by a new line
// and "  - x".
std::string Messages(std::vector<std::string> lines) {
  std::string out = "ability build validation failed:";
  for (const std::string& line : lines) out += "\n  - " + line;
  return out;
}

struct ValidationCase {
  std::string what;
  std::string rules;
  std::string want;  // empty when the rules load
};

// Each case goes through LoadFromJSON, so JSON parsing, the expansion into raw rules and the
// validation walk are checked together. The whole message is compared, which makes a missing,
// extra or reordered line fail. The number in rule[n] counts raw rules: {"action":["a","b"]} takes
// 0 and 1, so the next JSON rule reports rule[2].
TEST(ValidationTest, MessagesAndPaths) {
  const std::vector<ValidationCase> cases = {
      {"unknown operator",
       R"([{"action":"read","subject":"secrets","conditions":{"secretPath":{"$glab":"/a/**"}}}])",
       Messages({R"(rule[0](secrets/read).secretPath: unknown operator "$glab")"})},
      {"two unknown operators in ascending order",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$zz":1,"$aa":2,"$eq":3}}}])",
       Messages({R"(rule[0](s/read).f: unknown operator "$aa")",
                 R"(rule[0](s/read).f: unknown operator "$zz")"})},
      {"second raw rule of a two-action rule",
       R"([{"action":["read","edit"],"subject":"s","conditions":{"f":{"$bad":1}}}])",
       Messages({R"(rule[0](s/read).f: unknown operator "$bad")",
                 R"(rule[1](s/edit).f: unknown operator "$bad")"})},
      {"raw rules are counted across JSON rules",
       R"([{"action":["a","b"],"subject":"s"},
           {"action":"c","subject":"s","conditions":{"f":{"$bad":1}}}])",
       Messages({R"(rule[2](s/c).f: unknown operator "$bad")"})},
      {"positions inside $and",
       R"([{"action":"read","subject":"s","conditions":{"$and":[
           {"f":{"$x":1}},{"g":1},{"h":{"$y":1}}]}}])",
       Messages({R"(rule[0](s/read).$and[0].f: unknown operator "$x")",
                 R"(rule[0](s/read).$and[2].h: unknown operator "$y")"})},
      {"$not and $elemMatch walk their objects",
       R"([{"action":"read","subject":"s","conditions":{
           "$not":{"f":{"$x":1}},"l":{"$elemMatch":{"g":{"$y":1}}}}}])",
       Messages({R"(rule[0](s/read).$not.f: unknown operator "$x")",
                 R"(rule[0](s/read).l.$elemMatch.g: unknown operator "$y")"})},
      {"an $eq operand whose keys all begin with $ is an operator object",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$eq":{"$q":1}}}}])",
       Messages({R"(rule[0](s/read).f.$eq: unknown operator "$q")"})},
      {"unresolved variable with quoting",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$in":"{{ .who }}"}}}])",
       Messages({R"(rule[0](s/read).f.$in: unresolved variable "who")"})},
      {"quoting of a key",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$a\"b\\c\n":1}}}])",
       Messages({R"(rule[0](s/read).f: unknown operator "$a\"b\\c\n")"})},
      {"a field key at condition level that begins with $ is a field",
       R"([{"action":"read","subject":"s","conditions":{"$foo":1}}])", ""},
      {"mixed keys are a plain value",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$bad":1,"x":1}}}])", ""},
      {"empty object", R"([{"action":"read","subject":"s","conditions":{"f":{}}}])", ""},
      {"empty conditions", R"([{"action":"read","subject":"s","conditions":{}}])", ""},
      {"lists are not searched",
       R"([{"action":"read","subject":"s","conditions":{"f":{"$in":[{"$bad":1},"{{ .x }}"]}}}])",
       ""},
      {"operand of $and that is no list",
       R"([{"action":"read","subject":"s","conditions":{"$and":{"f":{"$bad":1}}}}])", ""},
      {"operand of $not that is no object",
       R"([{"action":"read","subject":"s","conditions":{"$not":"{{ .x }}"}}])", ""},
  };
  for (const ValidationCase& c : cases) {
    Result<Ability> ability = LoadFromJSON(c.rules);
    if (c.want.empty()) {
      // The streamed error() is evaluated only when the expectation fails, so a loaded ability is
      // not asked for an error.
      EXPECT_TRUE(ability.has_value()) << c.what << ": " << ability.error().message();
    } else {
      // ASSERT leaves the test here if the rules load, before error() is called on a result that
      // has none.
      ASSERT_FALSE(ability.has_value()) << c.what;
      EXPECT_EQ(ability.error().message(), c.want) << c.what;
    }
  }
}

// Loads two rules that differ only in the variable's name: "who" is in the map and passes, while
// "whom" is reported. The two std::nullopt arguments stand in the places of the field and
// condition operator sets.
TEST(ValidationTest, VariablesKnownToTheBuilderPass) {
  auto vars = std::make_shared<const Map>(Map{{"who", Value::String("u")}});
  EXPECT_TRUE(LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"f":"{{ .who }}"}}])",
                           std::nullopt, std::nullopt, vars)
                  .has_value());
  auto refused = LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"f":"{{ .whom }}"}}])",
                              std::nullopt, std::nullopt, vars);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), Messages({R"(rule[0](s/r).f: unresolved variable "whom")"}));
}

TEST(ValidationTest, CustomValidateSeesOperandPath) {
  FieldOp checked;
  // The build refuses an operator with an empty compile, so one is supplied although only
  // validation matters here.
  checked.compile = [](const CompileCtx&, std::string_view, const Value&) -> Condition {
    return [](const Subject&) { return true; };
  };
  // ctx.Path() is the path of this operand, here "rule[0](s/r).f.$chk". The operand is a map, so
  // the operator's own message is added first; ValidateCondConstraint then walks the map and
  // reports "$x" below the same path, with ".g" added.
  checked.validate = [](ValidateCtx& ctx, const Value& operand) {
    if (!operand.Is(types::kString)) {
      ctx.Errs().push_back(std::string(ctx.Path()) + ": want a text");
    }
    ValidateCondConstraint(ctx, operand);
  };
  auto ability =
      LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"f":{"$chk":{"g":{"$x":1}}}}}])",
                   DefaultFieldOps().With("$chk", checked));
  ASSERT_FALSE(ability.has_value());
  EXPECT_EQ(ability.error().message(),
            Messages({"rule[0](s/r).f.$chk: want a text",
                      R"(rule[0](s/r).f.$chk.g: unknown operator "$x")"}));
}

// The rules used here are valid in themselves, so a refusal can come only from the operator sets.
// A missing "$eq" matters because a bare value such as {"f":1} compiles through it.
TEST(BuildTest, RefusesOperatorSetsThatCannotCompile) {
  const std::string rules = R"([{"action":"r","subject":"s","conditions":{"f":1}}])";
  auto no_eq = LoadFromJSON(rules, DefaultFieldOps().Without({"$eq"}));
  ASSERT_FALSE(no_eq.has_value());
  EXPECT_EQ(no_eq.error().message(), "ability build: the field operator set has no \"$eq\"");

  auto no_compile = LoadFromJSON(rules, DefaultFieldOps().With("$empty", FieldOp{}));
  ASSERT_FALSE(no_compile.has_value());
  EXPECT_EQ(no_compile.error().message(),
            "ability build: field operator \"$empty\" cannot compile");

  // Compare given no predicate yields an operator that the build must also refuse; just the
  // refusal is checked, not its text.
  auto no_pred = LoadFromJSON(rules, DefaultFieldOps().With("$eq", Compare(nullptr)));
  EXPECT_FALSE(no_pred.has_value());

  auto no_cond_compile = LoadFromJSON(rules, std::nullopt, DefaultCondOps().With("$x", CondOp{}));
  ASSERT_FALSE(no_cond_compile.has_value());
  EXPECT_EQ(no_cond_compile.error().message(),
            "ability build: condition operator \"$x\" cannot compile");

  // Even an empty rule list is refused: the set is unusable whatever the rules.
  EXPECT_FALSE(LoadFromJSON("[]", FieldOps()).has_value());
}

TEST(BuildTest, RefusesMoreRulesThanTheLimit) {
  // Makes distinct names: names(3) gives n0, n1 and n2.
  auto names = [](int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("n" + std::to_string(i));
    return out;
  };
  // A short text asking for 160000 raw rules.
  std::string json = R"([{"subject":[)";
  for (int i = 0; i < 400; ++i) json += (i > 0 ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  json += R"(],"action":[)";
  for (int i = 0; i < 400; ++i) json += (i > 0 ? ",\"a" : "\"a") + std::to_string(i) + "\"";
  json += "]}]";
  auto refused = LoadFromJSON(json);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "ability build: more than 100000 rules");

  // Exactly the limit is kept; one more rule fails the build.
  AbilityBuilder builder;
  // 400 actions times 250 subjects make 100000 raw rules, exactly kMaxRules.
  builder.AddRule(JSONRule{.action = names(400), .subject = names(250)});
  EXPECT_EQ(builder.rules().size(), AbilityBuilder::kMaxRules);
  // The rule beyond the limit is not stored, so the size stays put, yet the builder remembers the
  // excess and Build fails.
  builder.AddRawRule(RawRule{.action = "a", .subject_type = "s"});
  EXPECT_EQ(builder.rules().size(), AbilityBuilder::kMaxRules);
  EXPECT_FALSE(builder.Build().has_value());
}

TEST(BuildTest, ConditionOperatorsCanBeReplaced) {
  // Without "$or" the key is a field named "$or".
  auto ability = LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"$or":[]}}])",
                              std::nullopt, DefaultCondOps().Without({"$or"}));
  ASSERT_TRUE(ability.has_value());
  // Its "$or" field is an empty list, equal to the operand under the implied "$eq". The default
  // "$or" operator would be false for an empty list, so the Allows below tells the two readings
  // apart.
  class Sub : public Subject {
   public:
    Value GetField(std::string_view name) const override {
      return name == "$or" ? Value::PlainList({}) : Value();
    }
    std::string_view SubjectType() const override { return "s"; }
  };
  EXPECT_TRUE(ability->Allows("r", Sub()));
}

TEST(OpSetTest, WithWithAllWithoutLeaveTheOriginal) {
  FieldOps base = DefaultFieldOps();
  ASSERT_EQ(base.size(), 14u);
  FieldOps more = base.With("$glob", Compare([](const Value&, const Value&) { return true; }));
  EXPECT_EQ(base.size(), 14u);
  EXPECT_FALSE(base.Has("$glob"));
  EXPECT_TRUE(more.Has("$glob"));
  EXPECT_EQ(base.Clone().size(), 14u);

  // The same operator is entered under a name that base has and one that it lacks, so the merge
  // gives 14 + 1 = 15 entries.
  FieldOp mine = Compare([](const Value&, const Value&) { return false; });
  FieldOps other = FieldOps().With("$eq", mine).With("$new", mine);
  FieldOps merged = base.WithAll(other);
  EXPECT_EQ(merged.size(), 15u);
  // The argument's "$eq" wins: it answers false for every pair.
  auto ability = LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"f":null}}])", merged);
  ASSERT_TRUE(ability.has_value());
  class Empty : public Subject {
   public:
    Value GetField(std::string_view) const override { return Value(); }
    std::string_view SubjectType() const override { return "s"; }
  };
  EXPECT_FALSE(ability->Allows("r", Empty()));
  // The same rule and subject pass under the default operators, where a null field equals a null
  // operand; the denial above thus comes from the replaced "$eq" alone.
  EXPECT_TRUE(LoadFromJSON(R"([{"action":"r","subject":"s","conditions":{"f":null}}])")
                  ->Allows("r", Empty()));

  // A name that is not in the set is ignored: dropping "$in" and "$nope" from 14 leaves 13.
  FieldOps fewer = base.Without({"$in", "$nope"});
  EXPECT_EQ(fewer.size(), 13u);
  EXPECT_EQ(base.Without({"$nope"}).size(), 14u);
  EXPECT_TRUE(base.Has("$in"));
  EXPECT_EQ(DefaultCondOps().size(), 3u);
}

TEST(QuoteTest, EscapesAsPercentQ) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"who", R"("who")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\n\t\r", R"("\n\t\r")"},
      {std::string("\0", 1), R"("\x00")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"caf\u00e9", "\"caf\u00e9\""},
      {"\u200b", R"("\u200b")"},
      {"a\u00a0b", R"("a\u00a0b")"},
      {"\u3000", R"("\u3000")"},
      {"\ue000", R"("\ue000")"},
      {"\U000e0041", R"("\U000e0041")"},
      {"\U0010fffd", R"("\U0010fffd")"},
      {"\U0001f600", "\"\U0001f600\""},
      {"\ufffd", "\"\ufffd\""},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // an encoded surrogate is no UTF-8
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want);
}

}  // namespace
}  // namespace tavrel
