// The use counter against the test Redis server.

#include "internal/services/auth/apiauth/use_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "internal/database/redis/reply.h"
#include "internal/libs/errutil/error.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::apiauth {
namespace {

// The token id is the same in each test, so the random identity alone keeps their keys apart.
// gtest builds a new fixture per test, which gives each one a counter that does not exist yet.
class UseCounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
    auto client = redis::NewClient(addr, redis::ClientOptions{});
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::shared_ptr<redis::Client>(std::move(*client));
    store_ = std::make_unique<keystore::KeyStore>(client_);
  }
  void TearDown() override {
    // gtest calls TearDown even when a fatal assertion ended SetUp early, and store_ is still null
    // then.
    if (store_) (void)store_->DeleteItem(ctx_, UsesRemainingKey(identity_, "tok"));
  }

  errutil::Status Use(int64_t limit) {
    return CheckAndDecrementUsesRemaining(ctx_, *store_, "tok", limit, identity_);
  }
  std::string Stored() { return store_->GetItem(ctx_, UsesRemainingKey(identity_, "tok")).value(); }

  context::Context ctx_ = context::Context::Background();
  uuid::UUID identity_ = uuid::UUID::NewRandom();
  std::shared_ptr<redis::Client> client_;
  std::unique_ptr<keystore::KeyStore> store_;
};

TEST_F(UseCounterTest, ALimitOfTwoAllowsTwoUses) {
  ASSERT_TRUE(Use(2));
  EXPECT_EQ(Stored(), "1");
  // GetItem shows only the value, so the expiry is asked for with a raw TTL command. 30 days are
  // 2592000 seconds; the bound of 29 days, 2505600, leaves a day for time passed since the SET.
  auto ttl = redis::AsInteger(client_->Do(ctx_, {"TTL", UsesRemainingKey(identity_, "tok")}));
  ASSERT_TRUE(ttl);
  EXPECT_GT(*ttl, 29 * 24 * 3600);
  ASSERT_TRUE(Use(2));
  EXPECT_EQ(Stored(), "0");
  auto third = Use(2);
  ASSERT_FALSE(third.has_value());
  const auto* e = third.error().As<errutil::Error>();
  EXPECT_EQ(e->status(), 401);
  EXPECT_EQ(e->message(), "Failed to authorize: token usage limit reached");
  EXPECT_EQ(e->err()->Text(), "checkAndDecrementUsesRemaining(tokenId=tok): usage limit exhausted");
  // A refusal returns before the DECRBY, so the counter stays at 0 instead of going negative.
  EXPECT_EQ(Stored(), "0");
}

TEST_F(UseCounterTest, AValueThatIsNoNumberStartsAfresh) {
  ASSERT_TRUE(store_->SetItem(ctx_, UsesRemainingKey(identity_, "tok"), "garbage"));
  // The text fails the script's pattern, so this counts as a first use and stores 3 - 1 = 2.
  ASSERT_TRUE(Use(3));
  EXPECT_EQ(Stored(), "2");
}

TEST_F(UseCounterTest, TheStoredTextCountsOnlyAsADecimalInt64) {
  struct Case {
    const char* stored;
    bool allowed;
    const char* after;
  } cases[] = {
      {"3", true, "2"},
      {"0", false, "0"},
      {"-0", false, "-0"},
      {"-2", false, "-2"},
      {"00", false, "00"},
      {"9223372036854775807", true, "9223372036854775806"},
      {"9223372036854775808", true, "4"},  // beyond int64: afresh
      {"-9223372036854775809", true, "4"},
      {"1.5", true, "4"},
      {" 3", true, "4"},
      {"+3", true, "4"},
  };
  // Each case runs with a limit of 5, so an after of 4 means a fresh start (5 - 1), while one less
  // than the stored number means a plain decrement.
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->SetItem(ctx_, UsesRemainingKey(identity_, "tok"), c.stored));
    EXPECT_EQ(Use(5).has_value(), c.allowed) << c.stored;
    EXPECT_EQ(Stored(), c.after) << c.stored;
  }
}

TEST_F(UseCounterTest, ConcurrentUsesAreCountedExactly) {
  constexpr int kLimit = 5, kThreads = 24;
  std::atomic<int> allowed{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      auto status = Use(kLimit);
      (status ? allowed : refused)++;
      if (!status) {
        EXPECT_EQ(status.error().As<errutil::Error>()->status(), 401);
      }
    });
  }
  // The threads hold references to the counters and the fixture, so they must end before the
  // totals are read.
  for (auto& t : threads) t.join();
  EXPECT_EQ(allowed.load(), kLimit);
  EXPECT_EQ(refused.load(), kThreads - kLimit);
}

}  // namespace
}  // namespace kolvarine::apiauth
