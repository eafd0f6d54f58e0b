/*
 * Tests the limiter's arithmetic and headers in one process, with counts in memory and a clock set
 * by hand. The fixture joins the two to a real Limiter, and Do sends it one request and returns
 * the recorded answer. The tests fill windows, move the clock and compare the headers with values
 * worked out by hand. A last test checks the table of preset limits.
 */
#include "internal/ee/services/ratelimit/limiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/ee/services/ratelimit/memory_counter.h"
#include "internal/ee/services/ratelimit/presets.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/ee/services/ratelimit/testing.h"

namespace kolvarine::ratelimit {
namespace {

using std::chrono::seconds;

// The limiter over counts in memory, so its arithmetic can be seen alone.
class MemoryLimitCounter final : public LimitCounter {
 public:
  // The window length is known only here, so counter_ is null until the Limiter's constructor
  // calls Config; the other methods must not be called before that.
  void Config(int, seconds window) override { counter_ = std::make_unique<MemoryCounter>(window); }
  void IncrementBy(const std::string& key, int64_t window_start, int64_t amount) override {
    counter_->IncrementBy(key, window_start, amount);
  }
  Counts Get(const std::string& key, int64_t current, int64_t previous) override {
    return counter_->Get(key, current, previous);
  }
  MemoryCounter& counter() { return *counter_; }

 private:
  std::unique_ptr<MemoryCounter> counter_;
};

class LimiterTest : public ::testing::Test {
 protected:
  // limiter_ takes clock_ and counter_, and clock_ takes start_. Members are initialised in the
  // order they are declared, so limiter_ has to stay last in the class.
  LimiterTest()
      : start_(testing::RandomWindowStart()),
        clock_(std::make_shared<testing::ManualClock>(start_)),
        counter_(std::make_shared<MemoryLimitCounter>()),
        limiter_(LimiterOptions{
            .request_limit = Limits::Get(0),
            .window = seconds(60),
            .key = [](const server::Request& r) { return r.remote_addr; },
            .counter = counter_,
            .on_limited = RateLimitedHandler,
            .clock = clock_,
        }) {}

  // One request of client `client`, with the limit `limit` (none when 0).
  server::ResponseRecorder Do(int limit, const std::string& client = "192.0.2.7") {
    server::Request r;
    r.remote_addr = client;
    // With 0 the context carries no limit, and the limiter falls back on request_limit.
    if (limit > 0) r.ctx = WithRequestLimit(r.ctx, limit);
    server::ResponseRecorder w;
    // The handler behind the limiter answers 204, so 204 means admitted and 429 refused.
    limiter_.Handle(w, r, [](server::ResponseWriter& w, server::Request&) { w.WriteHeader(204); });
    return w;
  }

  // The ASSERT ends only this helper; the calling test goes on after a failure.
  void DoMany(int n, int limit) {
    for (int i = 0; i < n; ++i) ASSERT_EQ(Do(limit).status(), 204) << i;
  }

  std::chrono::system_clock::time_point start_;
  std::shared_ptr<testing::ManualClock> clock_;
  std::shared_ptr<MemoryLimitCounter> counter_;
  Limiter limiter_;
};

TEST_F(LimiterTest, CountsUpToTheLimitThenRefusesWithoutCounting) {
  clock_->Advance(seconds(10));
  const std::string reset = std::to_string(testing::UnixSeconds(start_) + 60);
  for (int i = 0; i < 60; ++i) {
    auto w = Do(60);
    ASSERT_EQ(w.status(), 204);
    EXPECT_EQ(w.header().Get("X-RateLimit-Limit"), "60");
    EXPECT_EQ(w.header().Get("X-RateLimit-Remaining"), std::to_string(59 - i));
    EXPECT_EQ(w.header().Get("X-RateLimit-Reset"), reset);
    EXPECT_FALSE(w.header().Has("Retry-After"));
    EXPECT_FALSE(w.header().Has("X-RateLimit-Increment"));
  }
  for (int i = 0; i < 2; ++i) {
    auto w = Do(60);
    EXPECT_EQ(w.status(), 429);
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(),
              R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})");
    EXPECT_EQ(w.body().size(), 75u);
    EXPECT_EQ(w.header().Get("X-RateLimit-Limit"), "60");
    EXPECT_EQ(w.header().Get("X-RateLimit-Remaining"), "0");
    EXPECT_EQ(w.header().Get("X-RateLimit-Reset"), reset);
    EXPECT_EQ(w.header().Get("Retry-After"), "60");
  }
  int64_t window = testing::UnixSeconds(start_);
  // The key is the client's address with the ":" that Handle adds. The count is still 60 after two
  // refusals, so those were not counted.
  EXPECT_EQ(counter_->Get("192.0.2.7:", window, window - 60).current, 60);
  // Another client has a count of its own.
  EXPECT_EQ(Do(60, "192.0.2.8").status(), 204);
}

// The clock starts exactly on a window boundary, so the first 60 requests fall at second 0 and
// each Advance below gives a round weight.
TEST_F(LimiterTest, SlidingEstimateWeighsThePreviousWindow) {
  DoMany(60, 60);
  // 30 s into the next window the 60 requests of the last one weigh half: 30.
  clock_->Advance(seconds(90));
  auto w = Do(60);
  EXPECT_EQ(w.status(), 204);
  EXPECT_EQ(w.header().Get("X-RateLimit-Remaining"), "29");
  DoMany(29, 60);
  // The old window still weighs 30 and the new one holds 1 + 29 = 30: the estimate is 60 and
  // nothing is left.
  EXPECT_EQ(Do(60).status(), 429);
  // 15 s later the old window weighs a quarter (15), the new one holds 30.
  clock_->Advance(seconds(15));
  // The estimate is 15 + 30 = 45, which leaves 60 - 1 - 45 = 14. This request is counted too,
  // which makes the 31 used below.
  EXPECT_EQ(Do(60).header().Get("X-RateLimit-Remaining"), "14");
  // A window later still, only the 31 of the last window count, at a quarter
  // (7.75, rounded to 8).
  clock_->Advance(seconds(60));
  EXPECT_EQ(Do(60).header().Get("X-RateLimit-Remaining"), std::to_string(60 - 1 - 8));
}

TEST_F(LimiterTest, EstimateRoundsHalvesUp) {
  DoMany(1, 60);
  clock_->Advance(seconds(90));  // 1 × 0.5 rounds to 1
  // 60 - 1 - 1 = 58; cutting the half off instead of rounding would give 59.
  EXPECT_EQ(Do(60).header().Get("X-RateLimit-Remaining"), "58");
}

TEST_F(LimiterTest, OneCountServesEveryLimit) {
  DoMany(50, 200);
  auto w = Do(60);
  // The 50 requests made under the limit of 200 count here as well: 60 - 1 - 50 = 9.
  EXPECT_EQ(w.header().Get("X-RateLimit-Remaining"), "9");
  DoMany(100, 200);
  // 151 counted: past the 60 limit, whose Remaining stays at 0 rather than below.
  auto refused = Do(60);
  EXPECT_EQ(refused.status(), 429);
  EXPECT_EQ(refused.header().Get("X-RateLimit-Remaining"), "0");
  // The refusal added nothing, so the estimate is still 151 and 48 are left.
  EXPECT_EQ(Do(200).header().Get("X-RateLimit-Remaining"), std::to_string(200 - 1 - 151));
}

TEST_F(LimiterTest, RequestsWithoutALimitGetTheBaseLimit) {
  // 600 is Limits::Get(0), which the fixture passes as request_limit.
  EXPECT_EQ(Do(0).header().Get("X-RateLimit-Limit"), "600");
}

// The rows for -1 and 1 << 30 expect the same 600 as preset 0, so Get has to answer numbers far
// from the small ones too.
TEST(Limits, PresetTable) {
  struct Case {
    Preset preset;
    int limit;
  } cases[] = {{0, 600}, {1, 200}, {2, 60}, {3, 60},  {4, 20},   {5, 30},
               {6, 30},  {7, 30},  {8, 30}, {9, 600}, {-1, 600}, {1 << 30, 600}};
  for (const auto& c : cases) EXPECT_EQ(Limits::Get(c.preset), c.limit) << c.preset;
  // The HTTP tests expect these two ceilings, 200 for creating projects and 60 for the reads, so a
  // change here changes their numbers as well.
  EXPECT_EQ(Limits::Get(kProjectCreation), 200);
  EXPECT_EQ(Limits::Get(kSecretReads), 60);
}

}  // namespace
}  // namespace kolvarine::ratelimit
