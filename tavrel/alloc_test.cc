// Can allocates nothing once a rule has compiled. The global allocator is
// replaced here to count allocations made while counting is switched on.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tavrel/ability.h"
#include "tavrel/test_subject.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Both tests read the total kept here, and array new arrives here too through its standard
// default. A zero size asks malloc for one byte, because malloc(0) may return null and that would
// be thrown as a failed allocation.
void* operator new(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tavrel {
namespace {

using testing::FieldSubject;

constexpr ActionFor<FieldSubject> kRead{"read"};

TEST(AllocTest, CanAllocatesNothingAfterCompiling) {
  auto ability = LoadFromJSON(R"json([
      {"action":"read","subject":"secrets"},
      {"action":"read","subject":"secrets","conditions":{
        "environment":{"$in":["dev","staging"]},
        "secretPath":{"$regex":"^/app(/|$)"},
        "tags":{"$elemMatch":{"slug":{"$ne":"locked"}}},
        "$or":[{"secretName":{"$eq":"DB_URL"}},{"secretName":{"$gte":"A"}}],
        "$not":{"environment":"prod"},
        "count":{"$size":2, "$exists":true}}},
      {"action":"read","subject":"secrets","inverted":true,"conditions":{"environment":"prod"}},
      {"action":"read","subject":"secrets","inverted":true,"fields":["value"]}])json");
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  // These values meet the second rule's conditions: "dev" is in the "$in" list, "/app/db" matches
  // the pattern, the two strings of count satisfy "$size":2, and the slug "x" differs from
  // "locked".
  FieldSubject secret(
      "secrets", {{"environment", Value::String("dev")},
                  {"secretPath", Value::String("/app/db")},
                  {"secretName", Value::String("DB_URL")},
                  {"count", Value::StringList({"a", "b"})},
                  {"tags", Value::PlainList({Value::PlainMap({{"slug", Value::String("x")}})})}});
  FieldSubject member("member");
  ASSERT_TRUE(Can(*ability, kRead, secret));  // compiles every rule it reaches

  // Results are folded into all and checked after counting stops, so the test framework's own
  // allocations stay out of the total.
  counting = true;
  bool all = true;
  for (int i = 0; i < 1000; ++i) {
    // Can stands left of &&, so it still runs once all has turned false.
    all = Can(*ability, kRead, secret) && all;
    all = !Can(*ability, kRead, member) && all;
    all = !Can(Ability(), kRead, secret) && all;
  }
  counting = false;
  EXPECT_TRUE(all);
  EXPECT_EQ(allocations.load(), 0);
}

// A thread's first search of a pattern may compile that thread's copy of it;
// from then on its Can calls allocate nothing either.
TEST(AllocTest, OtherThreadsAllocateNothingAfterTheirFirstCan) {
  auto ability = LoadFromJSON(R"json([
      {"action":"read","subject":"secrets","conditions":{
        "secretPath":{"$regex":"^/app(/|$)"},"environment":{"$in":["dev"]}}}])json");
  ASSERT_TRUE(ability.has_value()) << ability.error().message();
  FieldSubject secret("secrets",
                      {{"environment", Value::String("dev")},
                       {"secretPath", Value::String("/app/db/a/long/path/for/the/dfa")}});
  ASSERT_TRUE(Can(*ability, kRead, secret));
  // Starts at a value the final check rejects, so only a count stored by the thread can pass.
  long counted = -1;
  bool all = false;
  std::thread other([&] {
    all = Can(*ability, kRead, secret);
    // The total is shared with the other test, so it is cleared before counting begins, and after
    // the first call, which may compile this thread's pattern.
    allocations = 0;
    counting = true;
    for (int i = 0; i < 1000; ++i) all = Can(*ability, kRead, secret) && all;
    counting = false;
    counted = allocations.load();
  });
  // join orders the thread's writes to all and counted before the reads below, so neither needs to
  // be atomic.
  other.join();
  EXPECT_TRUE(all);
  EXPECT_EQ(counted, 0);
}

}  // namespace
}  // namespace tavrel
