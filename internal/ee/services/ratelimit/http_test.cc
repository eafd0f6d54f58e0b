// The limiter in front of real routes, over HTTP, with counts in the test
// servers' Redis (standalone and cluster): the project-creation route and a
// group of the 60-request ceiling of the secret reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/client_key.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/ee/services/ratelimit/test_instance.h"
#include "internal/ee/services/ratelimit/testing.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/platform/projects/adapter.h"
#include "internal/server/api/platform/projects/handler.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/server/router.h"
#include "internal/server/server.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::ratelimit {
namespace {

using std::chrono::seconds;
using testing::Create;
using testing::Headers;
using testing::Instance;
using testing::RandomNetwork;
using testing::Read;

// Every test runs against the standalone server and against the cluster.
class LimitedRoutesTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The Redis servers outlive a test, so its keys must not meet those of another: the random
  // window and the random network keep them apart. A failed ASSERT here is fatal, and gtest then
  // skips the test body, which would otherwise use a null client_.
  void SetUp() override {
    std::string kind = GetParam();
    if (kind == "standalone") {
      KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
      auto c = redis::NewClient(addr, {});
      ASSERT_TRUE(c) << c.error().Text();
      client_ = std::move(*c);
    } else {
      KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
      auto c = redis::NewClusterClient({.addrs = testutil::SplitList(addrs), .client = {}});
      ASSERT_TRUE(c) << c.error().Text();
      client_ = std::move(*c);
    }
    // 10 s into a window of this test's own.
    start_ = testing::RandomWindowStart();
    // The tests set the time themselves, so a slow run cannot slip into the next window and change
    // the expected counts.
    clock_ = std::make_shared<testing::ManualClock>(start_ + seconds(10));
    network_ = RandomNetwork();
  }

  // Each call makes another server over the same Redis client and clock, so two calls give two
  // instances that share their counts. The check on up() is an EXPECT because ASSERT can't be used
  // in a function that returns a value.
  std::unique_ptr<Instance> Start(bool trust_proxy_headers = true, bool enabled = true) {
    auto instance = std::make_unique<Instance>(client_, clock_, enabled, trust_proxy_headers);
    EXPECT_TRUE(instance->up());
    return instance;
  }

  // A client of this test's network (host part `host`), by "X-Real-IP".
  Headers From(const std::string& host) const { return {{"X-Real-IP", network_ + "::" + host}}; }
  // What Redis holds for this test's network in the window that starts at `window`. The key must
  // match the one the counter writes: the canonical address, the ":" that Limiter adds, then the
  // window. For the network 2001:db8:1:2 and window 120 it is "rate-limit:{2001:db8:1:2:::}:120".
  // In a cluster the braces are a hash tag, which puts all windows of one client in the same slot.
  std::string StoredCount(int64_t window) const {
    std::string key =
        fmt::format("rate-limit:{{{}:}}:{}", CanonicalAddress(network_ + "::1"), window);
    // A key that does not exist and a call that fails both end as "none".
    return redis::AsOptionalString(client_->Do(context::Context::Background(), {"GET", key}))
        .value_or(std::nullopt)
        .value_or("none");
  }
  // The start of the test's first window, whatever the clock says now; the next window is this
  // plus 60.
  int64_t window() const { return testing::UnixSeconds(start_); }

  std::shared_ptr<redis::Client> client_;
  std::chrono::system_clock::time_point start_;
  std::shared_ptr<testing::ManualClock> clock_;
  std::string network_;
};

TEST_P(LimitedRoutesTest, TheSixtyFirstReadIsRefused) {
  auto at = Start();
  for (int i = 0; i < 60; ++i) {
    auto a = Read(*at, From("1"));
    ASSERT_EQ(a.status, 200) << i;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "60");
    // Request i finds i requests counted before it, so 60 - 1 - i are left.
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(59 - i));
    EXPECT_EQ(a.Header("X-RateLimit-Reset"), std::to_string(window() + 60));
  }
  // The estimate is now 60, and 60 + 1 is over the limit.
  auto refused = Read(*at, From("1"));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.Header("Content-Type"), "application/json");
  EXPECT_EQ(refused.body,
            R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})");
  EXPECT_EQ(refused.Header("X-RateLimit-Limit"), "60");
  EXPECT_EQ(refused.Header("X-RateLimit-Remaining"), "0");
  EXPECT_EQ(refused.Header("X-RateLimit-Reset"), std::to_string(window() + 60));
  // This is the whole window length, not the 50 s left in the current window.
  EXPECT_EQ(refused.Header("Retry-After"), "60");
  EXPECT_EQ(StoredCount(window()), "60");  // the refused request was not counted
  // Shows that the counts above came from Redis and not from the counter's fallback.
  EXPECT_FALSE(at->limits().counter()->IsFallbackActivated());
}

// The count belongs to the client and not to the route; a route only brings the ceiling it is
// measured against.
TEST_P(LimitedRoutesTest, BothGroupsShareOneCountWithTheirOwnCeilings) {
  auto at = Start();
  for (int i = 0; i < 30; ++i) {
    auto a = Create(*at, From("1"));
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "200");
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(199 - i));
  }
  for (int i = 0; i < 30; ++i) {
    auto a = Read(*at, From("1"));
    ASSERT_EQ(a.status, 200) << i;
    // The 30 creations are already in the count, so the first read leaves 60 - 1 - 30 = 29.
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(29 - i));
  }
  EXPECT_EQ(Read(*at, From("1")).status, 429);
  auto create = Create(*at, From("1"));
  EXPECT_EQ(create.status, 201);
  // The count of 60 that stops a read is well under 200: 200 - 1 - 60 = 139 are left.
  EXPECT_EQ(create.Header("X-RateLimit-Remaining"), "139");
  // 30 creations, 30 reads and the last creation; the refused read is not in it.
  EXPECT_EQ(StoredCount(window()), "61");
}

TEST_P(LimitedRoutesTest, AddressesOfOneIPv6NetworkShareACount) {
  auto at = Start();
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Read(*at, From("1")).status, 200);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Read(*at, From("2")).status, 200);
  EXPECT_EQ(Read(*at, From("3")).status, 429);
  // The highest address of the same /64, so the whole host part is shown to be ignored.
  EXPECT_EQ(Read(*at, {{"X-Real-IP", network_ + ":ffff:ffff:ffff:ffff"}}).status, 429);
  // Another /64 is another client.
  EXPECT_EQ(Read(*at, {{"X-Real-IP", RandomNetwork() + "::1"}}).status, 200);
  EXPECT_EQ(StoredCount(window()), "60");
}

TEST_P(LimitedRoutesTest, ThePreviousWindowWeighsByTheTimeLeftInIt) {
  auto at = Start();
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Read(*at, From("1")).status, 200);
  // 30 s into the next window: 60 × 30/60 + 0 = 30.
  clock_->Set(start_ + seconds(90));
  auto a = Read(*at, From("1"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("X-RateLimit-Remaining"), "29");
  // The end of the second window, which began at window() + 60.
  EXPECT_EQ(a.Header("X-RateLimit-Reset"), std::to_string(window() + 120));
  for (int i = 0; i < 29; ++i) ASSERT_EQ(Read(*at, From("1")).status, 200) << i;
  // The old window still weighs 30 and the new one holds 1 + 29 = 30, so the estimate is 60 again.
  EXPECT_EQ(Read(*at, From("1")).status, 429);
  // Only the new window's own requests are stored under its key; the weighted part is worked out
  // anew for each request.
  EXPECT_EQ(StoredCount(window() + 60), "30");
}

TEST_P(LimitedRoutesTest, TwoInstancesShareEachClientsCount) {
  auto a = Start();
  auto b = Start();
  // The requests alternate, 30 to each instance. The loop relies on AwaitCounted: an answer is
  // held until its increment is where the other instance reads it, so the next request there can't
  // miss it.
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Read(i % 2 ? *a : *b, From("1")).status, 200) << i;
  EXPECT_EQ(Read(*a, From("1")).status, 429);
  EXPECT_EQ(Read(*b, From("1")).status, 429);
}

// 8 threads send 10 requests each, 80 in all, so exactly 20 must be refused. This holds because
// the limiter reads the count and increments it under one lock per key; otherwise two requests
// could both see 59 and both pass.
TEST_P(LimitedRoutesTest, ConcurrentReadsOfOneClientAreAdmittedUpToTheLimit) {
  auto at = Start();
  std::atomic<int> admitted{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        int status = Read(*at, From("1")).status;
        // The conditional picks one of the two atomics itself, not a copy, so the increment is
        // atomic.
        ++(status == 200 ? admitted : refused);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 60);
  EXPECT_EQ(refused.load(), 20);
  EXPECT_EQ(StoredCount(window()), "60");
}

TEST_P(LimitedRoutesTest, WithoutTrustedProxiesTheHeadersChangeNothing) {
  auto at = Start(/*trust_proxy_headers=*/false);
  // Every request is of 127.0.0.1, whatever it claims; its window is this test's own.
  for (int i = 0; i < 60; ++i) {
    Headers claims = {{"X-Real-IP", network_ + "::" + std::to_string(i)},
                      {"True-Client-IP", "198.51.100." + std::to_string(i)},
                      {"X-Forwarded-For", "203.0.113." + std::to_string(i)}};
    ASSERT_EQ(Read(*at, claims).status, 200) << i;
  }
  EXPECT_EQ(Read(*at, From("1")).status, 429);
  EXPECT_EQ(StoredCount(window()), "none");
}

// The last argument names the runs, so a failure reads ".../standalone" or ".../cluster" rather
// than by index.
INSTANTIATE_TEST_SUITE_P(Redis, LimitedRoutesTest, ::testing::Values("standalone", "cluster"),
                         [](const auto& info) { return std::string(info.param); });

// Runs on the standalone server only: KEYS lists the keys of one node, so on a cluster an empty
// answer would prove little.
TEST(LimitingOff, NoHeadersAndNoKeys) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto c = redis::NewClient(addr, {});
  ASSERT_TRUE(c) << c.error().Text();
  std::shared_ptr<redis::Client> client = std::move(*c);
  const std::string network = RandomNetwork();
  Instance at(client, nullptr, /*enabled=*/false, /*trust_proxy_headers=*/true);
  ASSERT_TRUE(at.up());
  EXPECT_FALSE(at.limits().enabled());
  EXPECT_EQ(at.limits().counter(), nullptr);
  Headers from = {{"X-Real-IP", network + "::1"}};
  // 70 is past the 60 that reads are allowed, so a limiter still at work would refuse the last
  // ones.
  for (int i = 0; i < 70; ++i) {
    auto a = Read(at, from);
    ASSERT_EQ(a.status, 200) << i;
    for (const char* h :
         {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset", "Retry-After"}) {
      EXPECT_EQ(a.Header(h), "") << h;
    }
  }
  EXPECT_EQ(Create(at, from).Header("X-RateLimit-Limit"), "");
  // The pattern ends after the network, so it matches its keys in any window.
  auto keys = redis::AsStrings(
      client->Do(context::Context::Background(), {"KEYS", "rate-limit:{" + network + "*"}));
  ASSERT_TRUE(keys) << keys.error().Text();
  EXPECT_TRUE(keys->empty());
}

}  // namespace
}  // namespace kolvarine::ratelimit
