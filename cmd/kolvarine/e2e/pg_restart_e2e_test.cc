// The real kolvarine-api while its PostgreSQL (one of the test's own) is stopped by
// its pid and started again under a steady stream of requests through a route that
// reads the database on every request (a service token's row): requests in the gap
// get a JSON 5xx error at once, none hangs and the program does not fall over, and
// once the database is back every request succeeds again on the same process.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "cmd/kolvarine/e2e/server_fixture.h"
#include "internal/database/pg/pgtest/own_server.h"

namespace kolvarine::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 4;
// Far beyond what an answer takes with the database up or down; a hang meets it.
constexpr auto kPrompt = 8s;

struct Outcome {
  int status = 0;  // 0: no answer at all (refused, reset or timed out)
  std::string body, error;
  Clock::duration took{};
  Clock::time_point at;
};

class PgRestartServerTest : public ServerTest {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(shared, "KV_TEST_PG_URL");
    (void)shared;
    auto pg = pgtest::OwnServer::Start();
    ASSERT_TRUE(pg.has_value()) << pg.error().Text();
    pg_server_ = std::move(*pg);
    pg_admin_ = pg_server_->admin_uri();
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto db = db_->NewDB();
    auto org = authtest::AddOrganization(db->Primary(), "Acme");
    ASSERT_TRUE(org.has_value()) << org.error().Text();
    org_id_ = org->id.String();
    auto project = db->Primary().Exec(
        context::Context::Background(),
        R"(INSERT INTO projects (id, name, "orgId") VALUES ('p-restart', 'Demo', @org))",
        {{"org", org->id}});
    ASSERT_TRUE(project.has_value()) << project.error().Text();
    auto token = authtest::AddServiceToken(db->Primary(), "p-restart");
    ASSERT_TRUE(token.has_value()) << token.error().Text();
    bearer_ = "Bearer " + token->token;
  }

  void TearDown() override {
    db_.reset();  // dropped while its server still runs
    pg_server_.reset();
  }

  Outcome Create() {
    Outcome o;
    const auto start = Clock::now();
    auto answer = Send(port_, "POST", "/api/v1/platform/projects",
                       R"({"name":"n","orgId":")" + org_id_ + "\"}",
                       {{"Authorization", bearer_}, {"X-Request-Id", "restart"}});
    o.at = Clock::now();
    o.took = o.at - start;
    if (answer) {
      o.status = answer->status;
      o.body = answer->body;
    } else {
      o.error = answer.error().Text();
    }
    return o;
  }

  std::unique_ptr<pgtest::OwnServer> pg_server_;
  std::string org_id_, bearer_;
};

TEST_F(PgRestartServerTest, RequestsInTheGapGetJSON5xxAndSucceedOnceTheDatabaseIsBack) {
  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(Create().status, 201);

  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<Outcome> outcomes;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      while (!stop) {
        Outcome o = Create();
        std::lock_guard<std::mutex> lock(mu);
        outcomes.push_back(std::move(o));
      }
    });
  }
  auto succeeded_since = [&](Clock::time_point since) {
    std::lock_guard<std::mutex> lock(mu);
    for (const Outcome& o : outcomes) {
      if (o.status == 201 && o.at > since) return true;
    }
    return false;
  };
  auto wait_for_success_since = [&](Clock::time_point since) {
    const auto until = Clock::now() + 30s;
    while (Clock::now() < until && !succeeded_since(since)) std::this_thread::sleep_for(20ms);
    return succeeded_since(since);
  };

  EXPECT_TRUE(wait_for_success_since(Clock::now()));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(pg_server_->Stop());
  const auto down = Clock::now();
  std::this_thread::sleep_for(2s);  // requests keep coming while it is down
  ASSERT_TRUE(pg_server_->Restart());
  const auto up = Clock::now();
  EXPECT_TRUE(wait_for_success_since(up)) << "no request succeeded once the database was back";
  std::this_thread::sleep_for(500ms);
  stop = true;
  for (auto& c : clients) c.join();

  int failed_in_gap = 0;
  for (const Outcome& o : outcomes) {
    ASSERT_NE(o.status, 0) << "no answer: " << o.error;
    EXPECT_LT(o.took, kPrompt) << o.status << " " << o.body;
    if (o.status == 201) continue;
    EXPECT_GE(o.status, 500) << o.body;
    EXPECT_LT(o.status, 600) << o.body;
    boost::system::error_code ec;
    auto v = boost::json::parse(o.body, ec);
    ASSERT_FALSE(ec) << o.body;
    ASSERT_TRUE(v.is_object()) << o.body;
    EXPECT_EQ(v.as_object().at("statusCode").as_int64(), o.status) << o.body;
    EXPECT_TRUE(v.as_object().at("message").is_string()) << o.body;
    if (o.at > down && o.at < up) ++failed_in_gap;
  }
  EXPECT_GT(failed_in_gap, 0) << "no request reached the server while the database was down";

  // Once back, one request after another succeeds: no pooled connection that the
  // restart ended is handed out again.
  for (int i = 0; i < 20; ++i) {
    Outcome o = Create();
    ASSERT_EQ(o.status, 201) << "request " << i << ": " << o.body << o.error;
  }
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kStopTimeout), 0);
}

}  // namespace
}  // namespace kolvarine::e2e
