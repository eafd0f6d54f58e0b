// Many threads racing the first evaluation of a fresh ability: every rule
// compiles exactly once, and every caller sees the compiled condition. Run
// under ThreadSanitizer by scripts/test.d/tavrel.sh.
#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavrel/ability.h"
#include "tavrel/test_subject.h"

namespace tavrel {
namespace {

using testing::FieldSubject;

constexpr int kThreads = 8;
constexpr int kRules = 24;
constexpr int kRounds = 50;

struct Secret : FieldSubject {
  Secret()
      : FieldSubject(
            "secrets",
            {{"env", Value::String("dev")},
             {"tags", Value::PlainList({Value::PlainMap({{"slug", Value::String("a")}})})}}) {}
};
constexpr ActionFor<Secret> kRead{"read"};

// "$once": n counts the compilations of rule n, and the condition is true.
FieldOps CountingOps(std::array<std::atomic<int>, kRules>& compiles) {
  FieldOp op;
  op.compile = [&compiles](const CompileCtx&, std::string_view, const Value& operand) -> Condition {
    compiles[static_cast<std::size_t>(operand.float_value())].fetch_add(1);
    return [](const Subject&) { return true; };
  };
  return DefaultFieldOps().With("$once", op);
}

// Allowing rules, each with its own counter and a mix of operators that keep
// state after compiling ("$regex" holds a compiled pattern).
std::string Rules() {
  std::string json = "[";
  for (int i = 0; i < kRules; ++i) {
    if (i > 0) json += ",";
    json += R"({"action":"read","subject":"secrets","conditions":{"n":{"$once":)" +
            std::to_string(i) +
            R"(},"env":{"$regex":"^d[a-z]+$","$in":["dev","prod"]},)"
            R"("tags":{"$elemMatch":{"slug":{"$nin":["x"]}}}}})";
  }
  return json + "]";
}

TEST(ConcurrencyTest, RacingFirstCallsCompileEachRuleOnce) {
  const std::string json = Rules();
  for (int round = 0; round < kRounds; ++round) {
    std::array<std::atomic<int>, kRules> compiles{};
    auto ability = LoadFromJSON(json, CountingOps(compiles));
    ASSERT_TRUE(ability.has_value()) << ability.error().message();

    std::atomic<int> waiting{kThreads};
    std::atomic<int> allowed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, shared = *ability] {
        Secret secret;
        waiting.fetch_sub(1);
        while (waiting.load() > 0) {
        }
        for (int i = 0; i < 20; ++i) {
          if (Can(shared, kRead, secret)) allowed.fetch_add(1);
        }
      });
    }
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(allowed.load(), kThreads * 20) << "round " << round;
    for (int i = 0; i < kRules; ++i) {
      EXPECT_EQ(compiles[i].load(), 1) << "rule " << i << ", round " << round;
    }
  }
}

}  // namespace
}  // namespace tavrel
