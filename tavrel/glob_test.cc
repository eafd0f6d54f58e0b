/*
 * Checks glob patterns at two levels. The first tests compile patterns with Glob::Compile and
 * match text directly, most of them through a shared table runner, while refused patterns have a
 * test of their own because the runner demands that each pattern compiles. The later tests load a
 * JSON rule that uses "$glob" and ask the resulting ability about a subject, which covers what the
 * operator adds: type checks, the blank test and variable operands.
 */
#include "tavrel/glob.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"
#include "tavrel/test_subject.h"

namespace tavrel {
namespace {

using testing::FieldSubject;

struct Case {
  std::string pattern;
  std::string text;
  bool want;
};

// The fatal assertion leaves only this function, so the first pattern that fails to compile skips
// the rest of its table. It also keeps the null glob from being dereferenced on the next line.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::unique_ptr<const Glob> glob = Glob::Compile(c.pattern);
    ASSERT_NE(glob, nullptr) << c.pattern;
    EXPECT_EQ(glob->Match(c.text), c.want) << c.pattern << " on " << c.text;
  }
}

TEST(GlobTest, StarsStayWithinSegmentsAndDoubleStarsCrossThem) {
  RunTable({
      {"/app", "/app", true},
      {"/app", "/app/", false},  // anchored at both ends
      {"/app", "x/app", false},
      {"/app/*", "/app/api", true},
      {"/app/*", "/app/", true},
      {"/app/*", "/app/api/v1", false},
      {"/app/*/v1", "/app/api/v1", true},
      {"/app*", "/application", true},
      {"/app*", "/app/x", false},
      {"/app/**", "/app/api/v1", true},
      {"/app/**", "/app/", true},
      // "/app/**" covers the folder itself as well as everything below it.
      {"/app/**", "/app", true},
      {"/app/**", "/apple", false},
      {"/app/**", "/other", false},
      {"/a/**/b", "/a/b", true},
      {"/a/**/b", "/a/x/y/b", true},
      {"/a/**/b", "/a/xb", false},
      {"**/b", "b", true},
      {"**/b", "/x/b", true},
      {"**", "/any/thing", true},
      {"**", "", true},
      {"/a**", "/a/b/c", true},  // not a whole segment: any characters
      {"/**", "/", true},
      {"*", "", true},
      {"*", "/", false},
  });
}

TEST(GlobTest, SingleCharactersClassesAndBraces) {
  RunTable({
      {"/a?c", "/abc", true},
      {"/a?c", "/ac", false},
      {"/a?c", "/a/c", false},
      {"/?", "/é", true},  // one character, not one byte
      {"/[abc]", "/b", true},
      {"/[abc]", "/d", false},
      {"/[a-c]x", "/bx", true},
      {"/[!a-c]", "/d", true},
      {"/[!a-c]", "/b", false},
      {"/[^a-c]", "/d", true},
      {"/a[!x]b", "/a/b", false},  // a negated class keeps to its segment
      {"/[é-ë]", "/ê", true},
      {"/[\\]]", "/]", true},
      {"/[-a]", "/-", true},
      {"/[a-]", "/-", true},
      {"/{dev,prod}/app", "/prod/app", true},
      {"/{dev,prod}/app", "/test/app", false},
      {"/{dev,}/app", "//app", true},
      {"/{a*,b/**}", "/abc", true},
      {"/{a*,b/**}", "/b", true},
      {"/{a*,b/**}", "/b/c/d", true},
      {"/{a*,b/**}", "/a/c", false},
      {"/{a,{b,{c,d}}}", "/d", true},
      {"a,b}", "a,b}", true},  // "," and "}" outside braces are themselves
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a.b", "axb", false},  // RE2's meta characters are plain here
      {"(a|b)+$", "(a|b)+$", true},
      {"/with space", "/with space", true},
      {"/line\n", "/line\n", true},
      {"/x*", "/x\nmore", true},  // a star spans a line feed
  });
}

TEST(GlobTest, MalformedPatternsNeverMatch) {
  for (const std::string& pattern : std::vector<std::string>{
           "/[abc", "/[]", "/[!]", "/{a,b", "/{a", "/a\\", "/[z-a]", "/[a\\", std::string("/\xff"),
           std::string(kMaxGlobPattern + 1, 'a'),
           std::string(kMaxGlobNesting + 1, '{') + std::string(kMaxGlobNesting + 1, '}')}) {
    // Compile also returns null when RE2 refuses the expression, so checking GlobToRegex first
    // shows that translation itself turned the pattern down.
    EXPECT_FALSE(GlobToRegex(pattern).has_value()) << pattern;
    EXPECT_EQ(Glob::Compile(pattern), nullptr) << pattern;
  }
  // The limit is inclusive: 16 nested braces compile, and the seventeenth in the list above is
  // refused.
  EXPECT_NE(Glob::Compile(std::string(kMaxGlobNesting, '{') + std::string(kMaxGlobNesting, '}')),
            nullptr);
}

// Patterns that make a backtracking matcher take time exponential (or of a
// high power) in the text; each match here is linear, so the test ends at once
// rather than running into its time-out.
TEST(GlobTest, PatternsThatBacktrackingMatchersFearStayFast) {
  const std::string many_a(4000, 'a');
  const std::string path_of_a = [] {
    std::string p;
    for (int i = 0; i < 500; ++i) p += "/a";
    return p;
  }();
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "a*";
  std::string globstars;
  for (int i = 0; i < 30; ++i) globstars += "**/a";
  std::string braces;
  for (int i = 0; i < 15; ++i) braces += "{a,a*}";
  // The failing texts contain no "b", so a backtracking matcher would try every way of sharing out
  // the text before giving up.
  const std::vector<Case> cases = {
      {stars + "b", many_a, false},  {globstars + "/b", path_of_a, false},
      {braces + "b", many_a, false}, {"**a**a**a**a**a**a**a**a**b", many_a, false},
      {stars, many_a, true},
  };
  RunTable(cases);
}

constexpr ActionFor<FieldSubject> kRead{"read"};

// The operand is raw JSON pasted into the rule, so callers supply the quotes and can also pass a
// number or a list. A null field value leaves "path" out of the subject.
bool Allows(const std::string& operand, const Value& field) {
  const FieldOps ops = DefaultFieldOps().With("$glob", GlobFieldOp());
  const std::string json =
      R"([{"action":"read","subject":"s","conditions":{"path":{"$glob":)" + operand + "}}}]";
  Result<Ability> ability = LoadFromJSON(json, ops);
  // Fatal assertions need a void function, so a failed load is recorded here and the next line
  // returns before the result is dereferenced.
  EXPECT_TRUE(ability.has_value()) << operand;
  if (!ability) return false;
  Map fields;
  if (!field.is_null()) fields.emplace("path", field);
  return Can(*ability, kRead, FieldSubject("s", std::move(fields)));
}

TEST(GlobFieldOpTest, BothSidesMustBeTextAndThePatternNotBlank) {
  EXPECT_TRUE(Allows(R"("/app/**")", Value::String("/app/api")));
  EXPECT_FALSE(Allows(R"("/app/**")", Value::String("/other")));
  EXPECT_FALSE(Allows(R"("/app/**")", Value()));  // a missing field
  EXPECT_FALSE(Allows(R"("/app/**")", Value::StringList({"/app/api"})));
  EXPECT_FALSE(Allows(R"(["/app/**"])", Value::String("/app/api")));
  EXPECT_FALSE(Allows("1", Value::String("1")));
  // As a pattern, the empty string would match empty text; the blank test is what makes this
  // false.
  EXPECT_FALSE(Allows(R"("")", Value::String("")));
  EXPECT_FALSE(Allows(R"(" \t ")", Value::String(" \t ")));
  EXPECT_TRUE(Allows(R"(" /a ")", Value::String(" /a ")));  // trimmed only to test blankness
  EXPECT_FALSE(Allows(R"("/[a")", Value::String("/[a")));   // malformed: never matches
}

// Left unresolved, "{{ .root }}" would be read as nested braces around " .root " and could not
// match "/team/x", so the first expectation depends on the substitution.
TEST(GlobFieldOpTest, AVariableOperandIsResolvedWhenTheRuleCompiles) {
  const FieldOps ops = DefaultFieldOps().With("$glob", GlobFieldOp());
  auto vars = std::make_shared<const Map>(Map{{"root", Value::String("/team/**")}});
  Result<Ability> ability = LoadFromJSON(
      R"([{"action":"read","subject":"s","conditions":{"path":{"$glob":"{{ .root }}"}}}])", ops,
      std::nullopt, vars);
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  EXPECT_TRUE(Can(*ability, kRead, FieldSubject("s", {{"path", Value::String("/team/x")}})));
  EXPECT_FALSE(Can(*ability, kRead, FieldSubject("s", {{"path", Value::String("/x")}})));
}

}  // namespace
}  // namespace tavrel
