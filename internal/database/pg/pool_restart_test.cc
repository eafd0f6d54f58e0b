// A pool on a PostgreSQL of the test's own, stopped and started again under it:
// statements while it is down fail at once, and once it is back every statement
// succeeds on the same pool, the connections the restart ended being replaced.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "internal/database/pg/pgtest/own_server.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/database/pg/pool.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::pg {
namespace {

using context::Context;
using namespace std::chrono_literals;

constexpr int kConns = 4;
// Far beyond what a failing statement or connection attempt takes; a hang meets it.
constexpr auto kPrompt = 10s;

class PoolRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Runs with the other database tests (the servers script is what they need).
    KV_REQUIRE_ENV(shared, "KV_TEST_PG_URL");
    (void)shared;
    auto server = pgtest::OwnServer::Start();
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
    auto db = pgtest::TestDatabase::Create(server_->admin_uri());
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    pool_ = db_->NewPool(kConns);
  }

  void TearDown() override {
    pool_.reset();
    db_.reset();
    server_.reset();
  }

  // Opens every connection of the pool, so that all of them sit idle.
  void Warm() {
    std::vector<PooledConn> held;
    for (int i = 0; i < kConns; ++i) {
      auto conn = pool_->Acquire(ctx_);
      ASSERT_TRUE(conn.has_value()) << conn.error().Text();
      ASSERT_TRUE(conn->conn().Ping(ctx_));
      held.push_back(std::move(*conn));
    }
  }

  // Runs `sql` on the pool on a thread of its own; the answer and how long it took.
  std::future<std::pair<errutil::Status, context::Clock::duration>> Async(std::string sql) {
    return std::async(std::launch::async, [this, sql] {
      const auto start = context::Clock::now();
      auto r = pool_->Exec(ctx_, sql);
      errutil::Status status = r ? errutil::Status() : errutil::Fail(r.error());
      return std::make_pair(status, context::Clock::now() - start);
    });
  }

  void StopAndRestartUnderWork(int signo);

  Context ctx_ = Context::Background();
  std::unique_ptr<pgtest::OwnServer> server_;
  std::unique_ptr<pgtest::TestDatabase> db_;
  std::unique_ptr<Pool> pool_;
};

// A fast shutdown ends the sessions with an error first; an immediate one (and
// the crash recovery at the next start) may not.
TEST_F(PoolRestartTest, StatementsFailFastWhileDownAndSucceedOnceBack) {
  for (int signo : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signo == SIGINT ? "fast shutdown" : "immediate shutdown");
    StopAndRestartUnderWork(signo);
    if (HasFatalFailure()) return;
  }
}

void PoolRestartTest::StopAndRestartUnderWork(int signo) {
  Warm();
  // Statements in flight when the server goes, and an open transaction.
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.has_value()) << tx.error().Text();
  ASSERT_TRUE(tx->Exec(ctx_, "SELECT 1"));
  std::vector<std::future<std::pair<errutil::Status, context::Clock::duration>>> running;
  for (int i = 0; i < kConns - 1; ++i) running.push_back(Async("SELECT pg_sleep(60)"));
  std::this_thread::sleep_for(300ms);  // let them reach the server

  ASSERT_TRUE(server_->Stop(signo));
  for (auto& f : running) {
    auto [status, took] = f.get();
    EXPECT_FALSE(status.has_value());
    EXPECT_LT(took, 60s);
  }
  EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1").has_value());
  EXPECT_FALSE(tx->Commit(ctx_).has_value());

  // Down: every statement fails promptly, none waits for the server.
  for (int i = 0; i < 2 * kConns; ++i) {
    auto [status, took] = Async("SELECT 1").get();
    ASSERT_FALSE(status.has_value()) << "statement " << i;
    EXPECT_LT(took, kPrompt) << status.error().Text();
  }
  EXPECT_LE(pool_->OpenConns(), kConns);

  ASSERT_TRUE(server_->Restart());
  // Back: every statement succeeds, the first ones included, one at a time and
  // all connections at once.
  for (int i = 0; i < 2 * kConns; ++i) {
    auto r = pool_->Exec(ctx_, "SELECT 1");
    ASSERT_TRUE(r.has_value()) << "statement " << i << ": " << r.error().Text();
  }
  std::vector<std::future<std::pair<errutil::Status, context::Clock::duration>>> together;
  for (int i = 0; i < kConns; ++i) together.push_back(Async("SELECT pg_sleep(0.2)"));
  for (auto& f : together) {
    auto [status, took] = f.get();
    EXPECT_TRUE(status.has_value()) << status.error().Text();
  }
  EXPECT_TRUE(pool_->WithTx(ctx_, [&](Tx& t) -> errutil::Status {
    KV_RETURN_IF_ERROR(t.Exec(ctx_, "SELECT 1"));
    return {};
  }));
  EXPECT_LE(pool_->OpenConns(), kConns);
}

}  // namespace
}  // namespace kolvarine::pg
