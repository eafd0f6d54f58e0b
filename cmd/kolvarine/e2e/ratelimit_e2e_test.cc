// Rate limiting of the real kolvarine-api over HTTP, with the counts in the test
// Redis: on only in production with RATE_LIMIT_ENABLED, and shared by every
// instance. The clients are addresses of a network of the run's own, named by
// "X-Real-IP" behind TRUST_PROXY_HEADERS, so that runs sharing the Redis never
// share a count.

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cmd/kolvarine/e2e/server_fixture.h"
#include "internal/database/redis/client.h"

namespace kolvarine::e2e {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class RateLimitServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto c = redis::NewClient(testutil::Env("KV_TEST_REDIS_ADDR"), {});
    ASSERT_TRUE(c) << c.error().Text();
    redis_ = std::move(*c);
    network_ = RandomNetwork();
    bearer_ = UserBearer();
  }

  // A started server's port, after the settings `with`.
  uint16_t Start(const std::map<std::string, std::string>& with) {
    for (const auto& [k, v] : with) settings_[k] = v;
    auto server = StartServer();
    EXPECT_NE(server, nullptr);
    if (server == nullptr) return 0;
    servers_.push_back(std::move(server));
    return port_;
  }

  static std::string RandomNetwork() {
    std::random_device rd;
    return fmt::format("2001:db8:{:x}:{:x}", rd() & 0xffff, rd() & 0xffff);
  }

  // An authenticated project creation at `port` by the client `host` of
  // `network` (the run's when empty).
  HTTPAnswer Create(uint16_t port, const std::string& host, std::string network = "") {
    if (network.empty()) network = network_;
    Headers headers = {{"Authorization", bearer_},
                       {"Content-Type", "application/json"},
                       {"X-Real-IP", network + "::" + host}};
    auto answer =
        Send(port, "POST", "/api/v1/platform/projects", R"({"name":"n","orgId":"o"})", headers);
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    return answer.value_or(HTTPAnswer{});
  }

  // The run's keys in Redis.
  std::vector<std::string> Keys() {
    auto keys = redis::AsStrings(
        redis_->Do(context::Context::Background(), {"KEYS", "rate-limit:{" + network_ + "*"}));
    EXPECT_TRUE(keys.has_value()) << keys.error().Text();
    return keys.value_or(std::vector<std::string>{});
  }

  // Waits for the next minute when fewer than `needed` are left in this one, so
  // that the requests of a test fall into one window.
  static void WaitForWindow(std::chrono::seconds needed) {
    auto now = std::chrono::system_clock::now();
    auto into = now - std::chrono::floor<std::chrono::minutes>(now);
    if (into > std::chrono::minutes(1) - needed) {
      std::this_thread::sleep_for(std::chrono::minutes(1) - into + std::chrono::milliseconds(50));
    }
  }

  std::shared_ptr<redis::Client> redis_;
  std::string network_;
  std::string bearer_;
  std::vector<std::unique_ptr<ChildProcess>> servers_;
};

TEST_F(RateLimitServerTest, OffUnlessEnabledInProduction) {
  const std::map<std::string, std::string> cases[] = {
      {{"NODE_ENV", "test"}, {"RATE_LIMIT_ENABLED", "true"}},
      {{"NODE_ENV", "production"}, {"RATE_LIMIT_ENABLED", "false"}},
  };
  for (const auto& c : cases) {
    uint16_t port = Start(c);
    ASSERT_NE(port, 0);
    for (int i = 0; i < 210; ++i) {
      HTTPAnswer a = Create(port, "1");
      ASSERT_EQ(a.status, 201) << a.body;
      for (const char* h :
           {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset", "Retry-After"}) {
        ASSERT_EQ(a.Header(h), "") << h;
      }
    }
  }
  EXPECT_TRUE(Keys().empty());
}

TEST_F(RateLimitServerTest, InstancesShareEachClientsCount) {
  const std::map<std::string, std::string> on = {
      {"NODE_ENV", "production"}, {"RATE_LIMIT_ENABLED", "true"}, {"TRUST_PROXY_HEADERS", "true"}};
  const uint16_t ports[] = {Start(on), Start(on)};
  ASSERT_NE(ports[0], 0);
  ASSERT_NE(ports[1], 0);
  WaitForWindow(std::chrono::seconds(20));
  for (int i = 0; i < 200; ++i) {
    HTTPAnswer a = Create(ports[i % 2], "1");
    ASSERT_EQ(a.status, 201) << i << ": " << a.body;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "200");
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(199 - i));
  }
  // Either instance refuses the next one, for any address of the client's /64.
  for (const char* host : {"1", "2"}) {
    for (uint16_t port : ports) {
      HTTPAnswer refused = Create(port, host);
      EXPECT_EQ(refused.status, 429) << port;
      EXPECT_EQ(refused.body,
                R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})");
      EXPECT_EQ(refused.Header("X-RateLimit-Remaining"), "0");
      EXPECT_EQ(refused.Header("Retry-After"), "60");
    }
  }
  // A client of another /64 goes on.
  EXPECT_EQ(Create(ports[0], "1", RandomNetwork()).Header("X-RateLimit-Remaining"), "199");

  // One key, of the current window, counting 200 and expiring within three windows.
  std::vector<std::string> keys = Keys();
  ASSERT_EQ(keys.size(), 1u);
  auto count =
      redis::AsOptionalString(redis_->Do(context::Context::Background(), {"GET", keys[0]}));
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->value_or(""), "200");
  auto ttl = redis::AsInteger(redis_->Do(context::Context::Background(), {"TTL", keys[0]}));
  ASSERT_TRUE(ttl.has_value());
  EXPECT_GT(*ttl, 170);
  EXPECT_LE(*ttl, 180);
}

}  // namespace
}  // namespace kolvarine::e2e
