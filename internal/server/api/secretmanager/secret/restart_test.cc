// PostgreSQL restarted under the secret-read routes: requests while it is down
// answer a JSON 5xx error at once, and once it is back they succeed again on the
// same services, the pooled connections the restart closed being replaced.
//
// The test runs a PostgreSQL of its own (pgtest::OwnServer), stops it by its pid
// and starts it again on the same port.

#include <chrono>
#include <cstdlib>
#include <future>

#include "internal/database/pg/pgtest/own_server.h"
#include "internal/server/api/secretmanager/secret/routetest.h"

namespace kolvarine::secretapi {
namespace {

using namespace routetest;
using namespace std::chrono_literals;

class RestartTest : public RoutesTest {
 protected:
  void SetUp() override {
    if (std::getenv("KV_TEST_PG_URL") == nullptr) GTEST_SKIP() << "no test servers";
    auto server = pgtest::OwnServer::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
    // The fixture database goes on this server.
    shared_url_ = std::getenv("KV_TEST_PG_URL");
    setenv("KV_TEST_PG_URL", server_->admin_uri().c_str(), 1);
    RoutesTest::SetUp();
  }

  void TearDown() override {
    RoutesTest::TearDown();
    server_.reset();
    if (!shared_url_.empty()) setenv("KV_TEST_PG_URL", shared_url_.c_str(), 1);
  }

  void Stop() { ASSERT_TRUE(server_->Stop()); }
  void Start() { ASSERT_TRUE(server_->Restart()); }

  std::unique_ptr<pgtest::OwnServer> server_;
  std::string shared_url_;
};

const std::string kList = "projectId=proj-one&environment=dev&secretPath=/app";

TEST_F(RestartTest, RequestsFailFastWhileDownAndSucceedOnceBack) {
  // Warm the pools: several connections sit idle when the server goes away.
  std::vector<std::future<int>> warm;
  for (int i = 0; i < 6; ++i) {
    warm.push_back(
        std::async(std::launch::async, [&] { return Get("/api/v4/secrets", kList).status; }));
  }
  for (auto& f : warm) ASSERT_EQ(f.get(), 200);

  Stop();
  for (const char* path : {"/api/v4/secrets", "/api/v4/secrets/APP_ONLY"}) {
    const auto start = std::chrono::steady_clock::now();
    Answer down = Get(path, kList);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << path;
    EXPECT_GE(down.status, 500) << path << " " << down.body;
    ASSERT_TRUE(down.parsed.is_object()) << down.body;
    EXPECT_EQ(down.parsed.at("statusCode").as_int64(), down.status);
    EXPECT_EQ(down.parsed.at("message"), "Something went wrong");
  }

  Start();
  // Every request succeeds again, the first ones included.
  for (int i = 0; i < 8; ++i) {
    Answer back = Get("/api/v4/secrets", kList);
    ASSERT_EQ(back.status, 200) << "request " << i << " " << back.body;
    EXPECT_EQ(back.Listed(), (std::vector<std::string>{"APP_ONLY=app-value", "DB_HOST=app-db"}));
  }
  EXPECT_EQ(Get("/api/v4/secrets/APP_ONLY", kList).status, 200);
}

}  // namespace
}  // namespace kolvarine::secretapi
