// The index and Can: precedence, exact names, lazy compilation, threads.
#include "tavrel/ability.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/test_subject.h"

namespace tavrel {
namespace {

using testing::FieldSubject;

// The rules below test `env`, the one field set here, under the type name "secrets".
struct Secret : FieldSubject {
  explicit Secret(std::string env) : FieldSubject("secrets", {{"env", Value::String(env)}}) {}
};
struct Member : FieldSubject {
  Member() : FieldSubject("member") {}
};

// The template argument ties each constant to one subject type: `Can` deduces S from the action
// and the subject, so passing `kReadMember` with a `Secret` does not compile.
constexpr ActionFor<Secret> kReadSecret{"read"};
constexpr ActionFor<Secret> kEditSecret{"edit"};
constexpr ActionFor<Member> kReadMember{"read"};

// `want` is the answer for reading a secret whose `env` is "dev"; `what` labels the case in
// failure output.
struct PrecedenceCase {
  std::string what;
  std::string rules;
  bool want;
};

TEST(CanTest, Precedence) {
  const std::vector<PrecedenceCase> cases = {
      {"no rules", "[]", false},
      {"no rules for the subject type", R"([{"action":"read","subject":"folders"}])", false},
      {"no rules for the action", R"([{"action":"edit","subject":"secrets"}])", false},
      {"allow", R"([{"action":"read","subject":"secrets"}])", true},
      {"allow with empty conditions", R"([{"action":"read","subject":"secrets","conditions":{}}])",
       true},
      {"allow then field-less deny",
       R"([{"action":"read","subject":"secrets"},{"action":"read","subject":"secrets","inverted":true}])",
       false},
      {"field-less deny then allow",
       R"([{"action":"read","subject":"secrets","inverted":true},{"action":"read","subject":"secrets"}])",
       false},
      {"allow and a deny that lists fields",
       R"([{"action":"read","subject":"secrets"},
           {"action":"read","subject":"secrets","inverted":true,"fields":["value"]}])",
       true},
      {"a deny that lists fields before the allow",
       R"([{"action":"read","subject":"secrets","inverted":true,"fields":"value"},
           {"action":"read","subject":"secrets"}])",
       true},
      {"a deny alone that matches", R"([{"action":"read","subject":"secrets","inverted":true}])",
       false},
      {"a deny alone that does not match",
       R"([{"action":"read","subject":"secrets","inverted":true,"conditions":{"env":"prod"}}])",
       false},
      {"an allow that lists fields allows the whole action",
       R"([{"action":"read","subject":"secrets","fields":["other"]}])", true},
      {"a deny that does not match leaves the allow",
       R"([{"action":"read","subject":"secrets"},
           {"action":"read","subject":"secrets","inverted":true,"conditions":{"env":"prod"}}])",
       true},
      {"a matching conditional deny wins",
       R"([{"action":"read","subject":"secrets"},
           {"action":"read","subject":"secrets","inverted":true,"conditions":{"env":"dev"}}])",
       false},
      {"an allow that does not match",
       R"([{"action":"read","subject":"secrets","conditions":{"env":"prod"}}])", false},
      {"no wildcard action", R"([{"action":"manage","subject":"secrets"}])", false},
      {"no wildcard subject type", R"([{"action":"read","subject":"all"}])", false},
      {"action names match letter case", R"([{"action":"Read","subject":"secrets"}])", false},
      {"subject types match letter case", R"([{"action":"read","subject":"Secrets"}])", false},
      {"reason is never read", R"([{"action":"read","subject":"secrets","reason":"no"}])", true},
  };
  for (const PrecedenceCase& c : cases) {
    Result<Ability> ability = LoadFromJSON(c.rules);
    // The message, and with it `error()`, is evaluated only when the assertion fails, so it never
    // runs on a loaded ability. A failure here leaves the test and skips the remaining cases,
    // while the `EXPECT_EQ` below lets them go on.
    ASSERT_TRUE(ability.has_value()) << c.what << ": " << ability.error().message();
    // With `env` "dev", a condition on "prod" does not match and one on "dev" does. An allow
    // followed by a deny on "prod" therefore gives true, and the same pair with "dev" gives false.
    EXPECT_EQ(Can(*ability, kReadSecret, Secret("dev")), c.want) << c.what;
  }
}

TEST(CanTest, TypedActionsAndAbsentSubjects) {
  // One JSON rule expands to four raw rules: secrets/read, secrets/edit, member/read and
  // member/edit.
  auto ability = LoadFromJSON(R"([{"action":["read","edit"],"subject":["secrets","member"]}])");
  ASSERT_TRUE(ability.has_value());
  Secret secret("dev");
  EXPECT_TRUE(Can(*ability, kEditSecret, secret));
  EXPECT_TRUE(Can(*ability, kReadMember, Member()));
  EXPECT_TRUE(Can(*ability, kReadSecret, &secret));
  // The cast is needed because S cannot be deduced from a bare `nullptr`. The pointer overload
  // returns false before it dereferences anything.
  EXPECT_FALSE(Can(*ability, kReadSecret, static_cast<const Secret*>(nullptr)));
  // An ability that no build made allows nothing.
  EXPECT_FALSE(Can(Ability(), kReadSecret, secret));
  // Copies share the one index.
  Ability copy = *ability;
  EXPECT_TRUE(Can(copy, kReadSecret, secret));
}

// A subject of any type name, without fields.
struct Named : Subject {
  // The object owns its name and `SubjectType` returns a view of it, so that view is valid only
  // while the object lives. A temporary passed to `Allows` lasts until the call has returned.
  explicit Named(std::string t) : type(std::move(t)) {}
  Value GetField(std::string_view) const override { return Value(); }
  std::string_view SubjectType() const override { return type; }
  std::string type;
};

TEST(CanTest, IndexFindsEveryKeyAndNothingElse) {
  // Many keys, the empty name among them, and rule lists interleaved in the input.
  std::string json = R"([{"action":"","subject":""},{"action":"x","subject":"","inverted":true})";
  for (int s = 0; s < 40; ++s) {
    for (int a = 0; a < 8; ++a) {
      json += R"(,{"action":"a)" + std::to_string(a) + R"(","subject":"s)" + std::to_string(s) +
              R"(","inverted":)" + (a % 2 == 0 ? "false" : "true") + "}";
    }
  }
  // This is raw rule 322 counting from 0, while the first s7/a1 rule is number 59, so one list has
  // to gather rules that lie far apart in the input. The 323 rules give a table of 1024 slots, the
  // first doubling of 8 that reaches 646.
  json += R"(,{"action":"a1","subject":"s7"}])";
  auto ability = LoadFromJSON(json);
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  for (int s = 0; s < 40; ++s) {
    // The loop runs one past the declared actions: a8 is even but has no rule, hence the `a < 8`
    // in `want`. Odd actions have only a deny, which allows nothing.
    for (int a = 0; a < 9; ++a) {
      const bool want = a % 2 == 0 && a < 8;
      EXPECT_EQ(ability->Allows("a" + std::to_string(a), Named("s" + std::to_string(s))), want)
          << "s" << s << "/a" << a;
    }
    // A known action under an unknown type must miss, since both halves of the key have to match.
    EXPECT_FALSE(ability->Allows("a0", Named("t" + std::to_string(s))));
  }
  // The allow after the deny of s7/a1 changes nothing: the deny has no fields.
  EXPECT_FALSE(ability->Allows("a1", Named("s7")));
  EXPECT_TRUE(ability->Allows("", Named("")));
  EXPECT_FALSE(ability->Allows("x", Named("")));
  // Both names occur in the rules, but never together as one key.
  EXPECT_FALSE(ability->Allows("", Named("s0")));
}

// A field operator that counts its compilations and evaluations.
struct Counting {
  // The counters are atomic because the concurrent test raises them from several threads.
  std::atomic<int> compiles{0};
  std::atomic<int> evaluations{0};

  // The lambdas keep `this`, so the `Counting` object must outlive every ability built from these
  // operators. The tests declare it before the ability, which makes it the later of the two to be
  // destroyed.
  FieldOps Ops() {
    FieldOp op;
    op.compile = [this](const CompileCtx&, std::string_view, const Value& operand) -> Condition {
      compiles.fetch_add(1);
      // The operand fixes the outcome: `{"$count":true}` matches every subject, while false or a
      // value that is not a boolean matches none. The type is checked before the value is read.
      bool result = operand.Is(types::kBool) && operand.bool_value();
      return [this, result](const Subject&) {
        evaluations.fetch_add(1);
        return result;
      };
    };
    // Extending the default set keeps "$eq", without which `Build` fails.
    return DefaultFieldOps().With("$count", op);
  }
};

TEST(CanTest, CompilesEachRuleOnceAndOnlyWhenReached) {
  Counting counting;
  auto ability = LoadFromJSON(R"([
      {"action":"read","subject":"secrets","conditions":{"f":{"$count":true}}},
      {"action":"read","subject":"secrets","inverted":true,"conditions":{"f":{"$count":true}}},
      {"action":"read","subject":"secrets","conditions":{"f":{"$count":true}}},
      {"action":"edit","subject":"secrets","conditions":{"f":{"$count":true}}}])",
                              counting.Ops());
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  EXPECT_EQ(counting.compiles.load(), 0) << "nothing compiles at build";
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(Can(*ability, kReadSecret, Secret("dev")));
  // The rule after the matching deny and the rule of another action never compile.
  EXPECT_EQ(counting.compiles.load(), 2);
  // Each of the three calls evaluates the allow and then the matching deny, which ends the walk: 3
  // * 2 = 6.
  EXPECT_EQ(counting.evaluations.load(), 6);
  EXPECT_TRUE(Can(*ability, kEditSecret, Secret("dev")));
  // The edit rule adds the third compilation; the third read rule is still uncompiled.
  EXPECT_EQ(counting.compiles.load(), 3);
}

TEST(CanTest, ConcurrentFirstEvaluationCompilesOnce) {
  constexpr int kThreads = 8;
  constexpr int kRules = 64;
  std::string json = "[";
  for (int i = 0; i < kRules; ++i) {
    if (i > 0) json += ",";
    // These 64 rules never match, so each call has to pass all of them before it reaches the allow
    // at the end.
    json += R"({"action":"read","subject":"secrets","conditions":{"f":{"$count":false}}})";
  }
  json += R"(,{"action":"read","subject":"secrets","conditions":{"f":{"$count":true}}}])";
  Counting counting;
  auto ability = LoadFromJSON(json, counting.Ops());
  ASSERT_TRUE(ability.has_value());

  std::atomic<int> ready{0};
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread holds its own copy of the handle, and all copies point to the same index and so
    // to the same uncompiled rules.
    threads.emplace_back([&, shared = *ability] {
      ready.fetch_add(1);
      // Spinning until all eight threads have started makes their first evaluations overlap.
      // Otherwise an early thread could compile everything before the others begin.
      while (ready.load() < kThreads) {
      }
      Secret secret("dev");
      for (int i = 0; i < 50; ++i) {
        if (Can(shared, kReadSecret, secret)) allowed.fetch_add(1);
      }
    });
  }
  // The threads use locals by reference, so they must end before the counters are read and before
  // those locals go away. Destroying a `std::thread` that is still joinable terminates the
  // process.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counting.compiles.load(), kRules + 1);
  EXPECT_EQ(allowed.load(), kThreads * 50);
  // No rule is inverted and a matching allow does not stop the walk, so every call evaluates all
  // 65 rules: 8 * 50 * 65 = 26000.
  EXPECT_EQ(counting.evaluations.load(), kThreads * 50 * (kRules + 1));
}

TEST(CanTest, ConcurrentRegexAndNestedConditions) {
  // For "dev" the first rule matches through "^d" and the `$in` branch, and the deny on "^p" does
  // not. For "prod" the allow fails and the deny matches.
  auto ability = LoadFromJSON(R"([
      {"action":"read","subject":"secrets","conditions":{"env":{"$regex":"^d"},
        "$or":[{"env":{"$in":["dev","stage"]}},{"env":"x"}]}},
      {"action":"read","subject":"secrets","inverted":true,"conditions":{"env":{"$regex":"^p"}}}])");
  ASSERT_TRUE(ability.has_value());
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      Secret dev("dev");
      Secret prod("prod");
      for (int i = 0; i < 200; ++i) {
        // An even `i + t` picks dev, so at the same `i` neighbouring threads ask about different
        // subjects: at `i` = 0, thread 0 takes dev and thread 1 takes prod.
        bool d = Can(*ability, kReadSecret, (i + t) % 2 == 0 ? dev : prod);
        if (d != ((i + t) % 2 == 0)) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tavrel
