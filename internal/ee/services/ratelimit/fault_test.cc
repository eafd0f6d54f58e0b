// The limiter while its Redis goes away under load and comes back: a Redis of
// the test's own, stopped and started again by its pid on the same port.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/kolvarine/e2e/child_process.h"
#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/ee/services/ratelimit/test_instance.h"
#include "internal/ee/services/ratelimit/testing.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::ratelimit {
namespace {

using namespace std::chrono_literals;

// The redis-server on PATH, or "".
std::string FindRedisServer() {
  std::string path = testutil::Env("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    std::string candidate = path.substr(start, colon - start) + "/redis-server";
    struct stat st {};
    if (colon > start && stat(candidate.c_str(), &st) == 0 && (st.st_mode & S_IXUSR)) {
      return candidate;
    }
    start = colon + 1;
  }
  return "";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A Redis server of this test alone, without persistence: a restart starts empty.
class OwnRedis {
 public:
  OwnRedis(std::string binary, uint16_t port) : binary_(std::move(binary)), port_(port) {}

  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

  // Starts it and waits until it answers (ECHO, so that every PING it counts
  // comes from the code under test).
  bool Start() {
    auto child = e2e::ChildProcess::Start(binary_, {},
                                          {"--port", std::to_string(port_), "--bind", "127.0.0.1",
                                           "--save", "", "--appendonly", "no", "--dir", "/tmp"});
    if (!child) return false;
    process_ = std::move(*child);
    auto probe = redis::NewClient(addr(), {});
    if (!probe) return false;
    return WaitUntil(
        [&] {
          return (*probe)->Do(context::Context::Background(), {"ECHO", "up"}).has_value();
        },
        10s);
  }

  // SIGTERM to its pid, and waits for it to end.
  bool Stop() {
    process_->Signal(SIGTERM);
    bool ended = process_->Wait(10s).has_value();
    process_.reset();
    return ended;
  }

 private:
  std::string binary_;
  uint16_t port_;
  std::unique_ptr<e2e::ChildProcess> process_;
};

// Requests of one client, sent by a few threads until stopped; every answer's
// status in arrival order (0 when no answer came).
class Load {
 public:
  Load(const testing::Instance& at, testing::Headers from, int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, &at, from] {
        while (!stop_) {
          auto a = e2e::Send(at.port(), "GET", testing::kReads, "", from);
          std::lock_guard lock(mu_);
          statuses_.push_back(a ? a->status : 0);
        }
      });
    }
  }
  ~Load() { Stop(); }

  void Stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  std::vector<int> Statuses() {
    std::lock_guard lock(mu_);
    return statuses_;
  }
  size_t Count() {
    std::lock_guard lock(mu_);
    return statuses_.size();
  }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<int> statuses_;
  std::vector<std::thread> threads_;
};

size_t CountLines(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

TEST(RedisFault, RequestsAreCountedInMemoryUntilRedisAnswersAgain) {
  std::string binary = FindRedisServer();
  if (binary.empty()) {
    if (testutil::UnderCI()) FAIL() << "redis-server is not on PATH";
    GTEST_SKIP() << "redis-server is not on PATH";
  }
  auto port = e2e::FreePort();
  ASSERT_TRUE(port) << port.error().Text();
  OwnRedis own(binary, *port);
  ASSERT_TRUE(own.Start());
  auto client = redis::NewClient(own.addr(), {});
  ASSERT_TRUE(client) << client.error().Text();
  std::shared_ptr<redis::Client> shared = std::move(*client);

  auto clock = std::make_shared<testing::ManualClock>(testing::RandomWindowStart() + 10s);
  testing::Instance at(shared, clock, /*enabled=*/true, /*trust_proxy_headers=*/false);
  ASSERT_TRUE(at.up());
  const RedisCounter& counter = *at.limits().counter();
  const std::string window = std::to_string(testing::UnixSeconds(clock->Now()) / 60 * 60);
  const redis::Args stored = {"GET", "rate-limit:{127.0.0.1:}:" + window};
  auto ctx = context::Context::Background();

  Load load(at, {}, 4);
  // Redis counts: 60 pass, then every request is refused.
  ASSERT_TRUE(WaitUntil([&] { return load.Count() >= 100; }));
  EXPECT_EQ(redis::AsString(shared->Do(ctx, stored)).value_or(""), "60");

  ASSERT_TRUE(own.Stop());
  // Memory counts from nothing: 60 more pass, then the rest are refused again.
  ASSERT_TRUE(WaitUntil([&] { return counter.IsFallbackActivated(); }));
  size_t stopped_at = load.Count();
  ASSERT_TRUE(WaitUntil([&] { return load.Count() >= stopped_at + 200; }));
  EXPECT_TRUE(counter.IsFallbackActivated());

  ASSERT_TRUE(own.Start());
  // The reconnect loop notices within 200 ms; the new, empty Redis counts 60 more.
  ASSERT_TRUE(WaitUntil([&] { return !counter.IsFallbackActivated(); }));
  ASSERT_TRUE(
      WaitUntil([&] { return redis::AsString(shared->Do(ctx, stored)).value_or("") == "60"; }));
  size_t back_at = load.Count();
  ASSERT_TRUE(WaitUntil([&] { return load.Count() >= back_at + 100; }));
  load.Stop();

  std::map<int, int> by_status;
  for (int s : load.Statuses()) ++by_status[s];
  EXPECT_EQ(by_status[200], 180);  // 60 in Redis, 60 in memory, 60 in the new Redis
  EXPECT_EQ(by_status[200] + by_status[429], static_cast<int>(load.Statuses().size()))
      << "answers other than 200 and 429: none may be a 5xx or a lost connection";
  EXPECT_EQ(redis::AsString(shared->Do(ctx, stored)).value_or(""), "60");

  auto lines = at.LogLines();
  EXPECT_EQ(
      CountLines(lines, R"("level":"WARN","msg":"rate limit redis error, activating fallback")"),
      1u);
  EXPECT_EQ(CountLines(lines, R"("level":"INFO","msg":"rate limit redis reconnected")"), 1u);
  // One loop, which stopped at its first answer.
  auto stats = redis::AsString(shared->Do(ctx, {"INFO", "commandstats"}));
  ASSERT_TRUE(stats) << stats.error().Text();
  EXPECT_NE(stats->find("cmdstat_ping:calls=1,"), std::string::npos) << *stats;
  ASSERT_TRUE(own.Stop());
}

}  // namespace
}  // namespace kolvarine::ratelimit
