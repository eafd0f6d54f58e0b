/*
 * Drives RedisCounter through two in-process clients and, in the last four tests, through real
 * Redis servers whose addresses come from the environment. ScriptedClient returns the replies a
 * test sets, which suits failure texts and reconnecting. CountingClient keeps actual counts and
 * can hold, hang or fail transactions by number, which shows when outcomes are taken and by whom.
 * Logged captures the log lines, so a test can prove that a failure was reported once or that
 * nothing failed at all.
 */
#include "internal/ee/services/ratelimit/redis_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/slot.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/ee/services/ratelimit/testing.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::ratelimit {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Result;
using redis::Reply;

// 60 divides 1,800,000,000 exactly, so W is that number itself, and W - 60 is the start of the
// window before it.
constexpr int64_t W = 1'800'000'000 / 60 * 60;

// A Redis client whose answers a test scripts.
class ScriptedClient final : public redis::Client {
 public:
  // By default the MGET finds neither key, which the counter reads as 0 and 0.
  std::function<Result<Reply>(const redis::Args&)> on_do = [](const redis::Args&) -> Result<Reply> {
    return Reply::Array({Reply::Nil(), Reply::Nil()});
  };
  // By default both commands answer with an integer, the only shape that CheckIncrement accepts.
  std::function<Result<std::vector<Reply>>()> on_transaction = []() -> Result<std::vector<Reply>> {
    return std::vector<Reply>{Reply::Integer(1), Reply::Integer(1)};
  };
  std::atomic<bool> pong{false};
  std::atomic<int> pings{0};

  Result<Reply> Do(const context::Context&, const redis::Args& args) override {
    // Answered ahead of the script, so on_do sees no PING and a test can count MGET calls in it
    // exactly. The reconnect loop depends on pong alone.
    if (args[0] == "PING") {
      ++pings;
      if (pong) return Reply::Status("PONG");
      return Fail(Err("dial tcp: connection refused"));
    }
    // Scripts run one at a time, even when many threads call the counter.
    std::lock_guard lock(mu_);
    return on_do(args);
  }
  Result<std::vector<Reply>> Pipeline(const context::Context&,
                                      const std::vector<redis::Args>&) override {
    return Fail(Err("not scripted"));
  }
  Result<std::vector<Reply>> Transaction(const context::Context&,
                                         const std::vector<redis::Args>&) override {
    std::lock_guard lock(mu_);
    return on_transaction();
  }
  errutil::Status Close() override { return {}; }

  std::mutex mu_;
};

// Redis's counting commands kept in this process, so that a test can see every
// increment, hold one or make transactions fail. A started transaction runs
// when it is waited for, as if its reply had taken until then.
class CountingClient final : public redis::Client {
 public:
  // The transaction of this number (the first is 1) waits until Release.
  std::atomic<int> hold_call{0};
  // Transactions of this number and later wait until their context ends, then
  // fail as a time-out; 0: none.
  std::atomic<int> hang_from_call{0};
  // Transactions of this number and later fail; 0: none.
  std::atomic<int> fail_from_call{0};

  // The flag stays set, so a release that comes before the held transaction is not lost.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Calls() const { return calls_.load(); }
  int64_t Count(const std::string& redis_key) {
    std::lock_guard lock(mu_);
    auto it = counts_.find(redis_key);
    return it == counts_.end() ? 0 : it->second;
  }

  Result<Reply> Do(const context::Context&, const redis::Args& args) override {
    if (args[0] == "PING") return Reply::Status("PONG");
    std::lock_guard lock(mu_);
    std::vector<Reply> values;
    // The command name is at index 0, so the keys start at 1. Values keep the order of the keys,
    // and a key never counted gives nil, as MGET does.
    for (size_t i = 1; i < args.size(); ++i) {
      auto it = counts_.find(args[i]);
      values.push_back(it == counts_.end() ? Reply::Nil()
                                           : Reply::String(std::to_string(it->second)));
    }
    return Reply::Array(std::move(values));
  }
  Result<std::vector<Reply>> Pipeline(const context::Context&,
                                      const std::vector<redis::Args>&) override {
    return Fail(Err("not used"));
  }
  Result<std::vector<Reply>> Transaction(const context::Context& ctx,
                                         const std::vector<redis::Args>& commands) override {
    // Numbered on entry, before any hold or hang, so Calls() already includes a transaction that
    // is still stuck. Numbers follow the order of waiting, not of sending.
    int call = ++calls_;
    if (hang_from_call.load() > 0 && call >= hang_from_call.load()) {
      // Sleeps without mu_, so other calls go on. The context must have a deadline, which the
      // counter sets on every transaction it waits for.
      std::this_thread::sleep_until(ctx.Deadline().value());
      return Fail(Err("i/o timeout"));
    }
    std::unique_lock lock(mu_);
    // Waiting gives up mu_, so transactions of other keys can run while this one is held. The hold
    // ignores the context and ends only with Release.
    if (call == hold_call.load()) cv_.wait(lock, [&] { return released_; });
    if (fail_from_call.load() > 0 && call >= fail_from_call.load()) {
      return Fail(Err("connection refused"));
    }
    // The first command is INCRBY with the key at index 1 and the amount at 2. The EXPIRE is
    // answered but not acted on, so counts here never expire.
    int64_t n = counts_[commands[0][1]] += std::stoll(commands[0][2]);
    return std::vector<Reply>{Reply::Integer(n), Reply::Integer(1)};
  }
  std::unique_ptr<redis::PendingTransaction> StartTransaction(
      const context::Context&, std::vector<redis::Args> commands) override {
    // Counts sending, while calls_ counts waiting: Started() 1 with Calls() 0 means sent but with
    // no outcome taken.
    ++started_;
    return std::make_unique<Deferred>(*this, std::move(commands));
  }
  errutil::Status Close() override { return {}; }
  int Started() const { return started_.load(); }

 private:
  class Deferred final : public redis::PendingTransaction {
   public:
    Deferred(CountingClient& client, std::vector<redis::Args> commands)
        : client_(client), commands_(std::move(commands)) {}
    Result<std::vector<Reply>> Wait(const context::Context& ctx) override {
      // Runs under the waiter's context, not the one it was started with, so a hang lasts as long
      // as the waiter allows.
      return client_.Transaction(ctx, commands_);
    }

   private:
    // Not owned: the client must outlive the transactions started on it.
    CountingClient& client_;
    std::vector<redis::Args> commands_;
  };

  std::atomic<int> started_{0};
  std::atomic<int> calls_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;  // guarded by mu_, as is counts_
  std::map<std::string, int64_t> counts_;
};

struct Logged {
  // Declared before logger, whose initializer uses it; members are initialized in this order.
  std::shared_ptr<logutil::MemoryWriter> out = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger{std::make_shared<logutil::JSONHandler>(out, logutil::Level::kDebug)};

  std::vector<std::string> With(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& l : out->Lines()) {
      if (l.find(text) != std::string::npos) found.push_back(l);
    }
    return found;
  }
};

// Level and message are matched as one piece, so the test also fixes their order and the exact end
// of the message.
constexpr char kWarn[] = R"("level":"WARN","msg":"rate limit redis error, activating fallback")";
constexpr char kInfo[] = R"("level":"INFO","msg":"rate limit redis reconnected")";

// Polls every 10 ms for about 3 seconds, with a last check after the final sleep. It returns false
// on a time-out, so callers assert on it.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 300; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(RedisCounter, EveryRedisFailureFallsBackWithItsText) {
  // Each case replaces one of the two scripts and leaves the other null, which keeps the default.
  // The error is the full text expected, prefix included.
  struct Case {
    std::string name;
    std::function<Result<Reply>(const redis::Args&)> mget;
    std::function<Result<std::vector<Reply>>()> transaction;
    std::string error;
  } cases[] = {
      {"transaction", nullptr, [] { return Result<std::vector<Reply>>(Fail(Err("i/o timeout"))); },
       "redis transaction failed: i/o timeout"},
      {"incr", nullptr,
       [] {
         return Result<std::vector<Reply>>(std::vector<Reply>{
             Reply::Error("ERR value is not an integer or out of range"), Reply::Integer(1)});
       },
       "redis incr failed: ERR value is not an integer or out of range"},
      {"expire", nullptr,
       [] {
         return Result<std::vector<Reply>>(
             std::vector<Reply>{Reply::Integer(1), Reply::Error("ERR no such key")});
       },
       "redis expire failed: ERR no such key"},
      {"mget", [](const redis::Args&) { return Result<Reply>(Fail(Err("i/o timeout"))); }, nullptr,
       "redis mget failed: i/o timeout"},
      {"mget kind", [](const redis::Args&) { return Result<Reply>(Reply::Integer(2)); }, nullptr,
       "redis mget failed: the reply is not an array"},
      {"mget length",
       [](const redis::Args&) {
         return Result<Reply>(Reply::Array({Reply::Nil(), Reply::Nil(), Reply::Nil()}));
       },
       nullptr, "redis mget returned 3 keys, expected 2"},
      {"current",
       [](const redis::Args&) {
         return Result<Reply>(Reply::Array({Reply::String("12a"), Reply::Nil()}));
       },
       nullptr, "parsing current window count: not a decimal integer"},
      {"previous",
       [](const redis::Args&) {
         // The first value parses, so the error has to come from the second.
         return Result<Reply>(Reply::Array({Reply::String("1"), Reply::String("")}));
       },
       nullptr, "parsing previous window count: not a decimal integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<ScriptedClient>();
    if (c.mget) client->on_do = c.mget;
    if (c.transaction) client->on_transaction = c.transaction;
    Logged log;
    RedisCounter counter(client, log.logger);
    counter.Config(600, std::chrono::seconds(60));

    // Counting carries on in memory: the failing call is answered from there.
    counter.IncrementBy("k:", W, 1);
    counter.IncrementBy("k:", W, 1);
    auto counts = counter.Get("k:", W, W - 60);
    EXPECT_TRUE(counter.IsFallbackActivated());
    if (c.transaction) {
      EXPECT_EQ(counts.current, 2);  // both increments in memory
    } else {
      EXPECT_EQ(counts.current, 0);  // Redis took them; memory starts empty
    }
    auto warns = log.With(kWarn);
    // One warning per case: pong stays false, so the flag stays up, Finish counts a further
    // failure without reporting it, and Get asks Redis no more.
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_NE(warns[0].find(R"("error":")" + c.error + R"("})"), std::string::npos) << warns[0];
  }
}

TEST(RedisCounter, OneReconnectLoopSwitchesBackOnTheFirstPong) {
  auto client = std::make_shared<ScriptedClient>();
  std::atomic<bool> redis_down{true};
  std::atomic<int> mgets{0};
  client->on_do = [&](const redis::Args&) -> Result<Reply> {
    // Each failed MGET logs one warning, so this number can be compared with the warnings below.
    ++mgets;
    if (redis_down) return Fail(Err("dial tcp: connection refused"));
    return Reply::Array({Reply::String("7"), Reply::Nil()});
  };
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));

  // Many threads fail at once: one loop, however many WARN lines.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&counter, i] { counter.Get("k" + std::to_string(i) + ":", W, W - 60); });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(counter.IsFallbackActivated());
  // Anywhere from 1 to 8, depending on how many threads read the flag before the first failure
  // raised it, so the test compares counts and fixes none.
  int failed = mgets.load();
  EXPECT_EQ(static_cast<int>(log.With(kWarn).size()), failed);

  // While in memory, Redis is not asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  counter.Get("k0:", W, W - 60);
  EXPECT_EQ(mgets.load(), failed);
  // In 500 ms one loop sends about two PINGs, at 200 and 400 ms; eight loops would send about
  // sixteen. The upper bound leaves room for slow scheduling.
  int pings = client->pings.load();
  EXPECT_GE(pings, 1);
  EXPECT_LE(pings, 4);  // one loop, one PING every 200 ms

  // Cleared before pong is set, because the counter may ask for counts as soon as a PING succeeds.
  redis_down = false;
  client->pong = true;
  ASSERT_TRUE(WaitUntil([&] { return !counter.IsFallbackActivated(); }));
  // Waited for separately: the loop lowers the flag first and logs afterwards.
  ASSERT_TRUE(WaitUntil([&] { return log.With(kInfo).size() == 1; }));
  EXPECT_EQ(counter.Get("k0:", W, W - 60).current, 7);  // Redis counts again
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int after = client->pings.load();
  // Longer than the 200 ms interval, so a loop still running would send a PING during this pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(client->pings.load(), after);  // the loop has ended
  EXPECT_EQ(log.With(kInfo).size(), 1u);
}

TEST(RedisCounter, CloseEndsTheReconnectLoop) {
  auto client = std::make_shared<ScriptedClient>();
  client->on_do = [](const redis::Args&) -> Result<Reply> { return Fail(Err("down")); };
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));
  // The failed read is what starts the loop that Close has to end.
  counter.Get("k:", W, W - 60);
  counter.Close();
  // Close has joined the loop, so this number is final.
  int pings = client->pings.load();
  // Covers two intervals of the loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(client->pings.load(), pings);
  // A second Close must return with nothing left to join; the destructor then makes a third call.
  counter.Close();
}

TEST(RedisCounter, AnIncrementIsCountedByWhoeverNeedsTheKeyFirst) {
  auto client = std::make_shared<CountingClient>();
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));

  // Sent at once; nobody has waited for it yet.
  counter.IncrementBy("k:", W, 1);
  EXPECT_EQ(client->Started(), 1);
  EXPECT_EQ(client->Calls(), 0);
  // A later request of the client reads counts that include it, from any thread.
  LimitCounter::Counts counts;
  std::thread([&] { counts = counter.Get("k:", W, W - 60); }).join();
  EXPECT_EQ(counts.current, 1);
  EXPECT_EQ(client->Calls(), 1);
  // Its outcome was taken once: the request that made it finds nothing left.
  counter.AwaitCounted("k:");
  EXPECT_EQ(client->Calls(), 1);
  // The store holds 1, so taking the outcome through two paths did not count it twice.
  EXPECT_EQ(client->Count(counter.RedisKey("k:", W)), 1);
  EXPECT_TRUE(log.out->Lines().empty());
}

TEST(RedisCounter, AKeyNeverWaitsForAnotherKeysIncrement) {
  auto client = std::make_shared<CountingClient>();
  client->hold_call = 1;
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));

  counter.IncrementBy("slow:", W, 1);
  std::thread held([&] { counter.AwaitCounted("slow:"); });
  // Makes sure "slow:" is transaction 1, the held one, before any outcome of "other:" is waited
  // for.
  ASSERT_TRUE(WaitUntil([&] { return client->Calls() == 1; }));
  // The outcome of "slow:" is held; other keys count and read meanwhile.
  counter.IncrementBy("other:", W, 2);
  // Would not return if reading one key took the outcomes of all keys, since Release comes only
  // afterwards.
  EXPECT_EQ(counter.Get("other:", W, W - 60).current, 2);
  counter.AwaitCounted("other:");
  client->Release();
  held.join();
  EXPECT_EQ(counter.Get("slow:", W, W - 60).current, 1);
  EXPECT_TRUE(log.out->Lines().empty());
}

TEST(RedisCounter, FailedIncrementsAreCountedInMemoryWithOneWarning) {
  auto client = std::make_shared<CountingClient>();
  client->fail_from_call = 1;
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));

  // All are sent before any outcome is known; all of them fail.
  std::vector<std::thread> threads;
  for (int t = 0; t < 5; ++t) {
    threads.emplace_back([&counter, t] {
      for (int i = 0; i < 10; ++i) counter.IncrementBy("k" + std::to_string(t) + ":", W, 1);
    });
  }
  for (auto& t : threads) t.join();
  // Five threads with ten increments each. None is diverted to memory while sending, because a
  // failure shows only when an outcome is taken.
  EXPECT_EQ(client->Started(), 50);
  for (int t = 0; t < 5; ++t) {
    // The first read raises the flag, yet the other keys' outcomes are still taken and moved to
    // memory, so each key reaches its 10.
    EXPECT_EQ(counter.Get("k" + std::to_string(t) + ":", W, W - 60).current, 10) << t;
  }
  EXPECT_TRUE(counter.IsFallbackActivated());
  auto warns = log.With(kWarn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_NE(warns[0].find("redis transaction failed: connection refused"), std::string::npos)
      << warns[0];
}

TEST(RedisCounter, TheDestructorTakesEveryOutcome) {
  auto client = std::make_shared<CountingClient>();
  client->hold_call = 1;
  Logged log;
  auto counter = std::make_unique<RedisCounter>(client, log.logger);
  counter->Config(600, std::chrono::seconds(60));
  // Built now, because the counter is gone by the time the stored count is checked.
  const std::string key = counter->RedisKey("k:", W);
  for (int i = 0; i < 100; ++i) counter->IncrementBy("k:", W, 1);
  // Released from another thread, since the destructor blocks on the first transaction. The 50 ms
  // give it time to get there.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client->Release();
  });
  counter.reset();
  release.join();
  // One wait per increment: none skipped, none taken twice.
  EXPECT_EQ(client->Calls(), 100);
  EXPECT_EQ(client->Count(key), 100);
  EXPECT_TRUE(log.out->Lines().empty());
}

TEST(RedisCounter, CloseWhileRedisHangsEndsWithinTheTimeoutAndLosesNoCount) {
  auto client = std::make_shared<CountingClient>();
  client->hang_from_call = 1;
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));
  for (int i = 0; i < 100; ++i) counter.IncrementBy("k:", W, 1);
  // With 250 ms for each, 100 increments would take 25 seconds. Under the shared deadline the
  // first uses up the time and the rest fail at once.
  auto start = std::chrono::steady_clock::now();
  counter.Close();
  // One time-out for all of them, not one each.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // Close ends the loop that the first failure started before it gets to a PING, which this client
  // would answer, so counting stays in memory.
  EXPECT_TRUE(counter.IsFallbackActivated());
  EXPECT_EQ(log.With(kWarn).size(), 1u);
  // All 100 failed increments are in memory, and none is left on the way for this read to wait on.
  EXPECT_EQ(counter.Get("k:", W, W - 60).current, 100);
  // Closed: counting goes on in memory.
  counter.IncrementBy("k:", W, 1);
  EXPECT_EQ(counter.Get("k:", W, W - 60).current, 101);
}

TEST(RedisCounter, OnceClosedAnIncrementWaitsForItsOwnOutcome) {
  auto client = std::make_shared<CountingClient>();
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));
  counter.Close();
  counter.IncrementBy("k:", W, 3);
  // A closed counter runs the transaction directly and leaves nothing pending.
  EXPECT_EQ(client->Started(), 0);
  // Checked before any Get, so the count can only have arrived during IncrementBy itself.
  EXPECT_EQ(client->Count(counter.RedisKey("k:", W)), 3);
  EXPECT_EQ(counter.Get("k:", W, W - 60).current, 3);
  EXPECT_TRUE(log.out->Lines().empty());
}

// Against the test servers: the keys as they are stored, and both windows of a
// client in one cluster slot.
void ExpectStoredCounts(const std::shared_ptr<redis::Client>& client) {
  Logged log;
  RedisCounter counter(client, log.logger);
  counter.Config(600, std::chrono::seconds(60));
  const int64_t window = testing::UnixSeconds(testing::RandomWindowStart());
  const std::string key = "192.0.2.7:";
  EXPECT_EQ(counter.RedisKey(key, window), "rate-limit:{192.0.2.7:}:" + std::to_string(window));
  // A cluster refuses an MGET across slots. Only the text in braces is hashed, so the differing
  // window starts do not matter.
  EXPECT_EQ(redis::KeySlot(counter.RedisKey(key, window)),
            redis::KeySlot(counter.RedisKey(key, window - 60)));

  counter.IncrementBy(key, window - 60, 4);
  // Two increments of one window add up, 1 + 2 = 3, while the 4 stays in the window before.
  counter.IncrementBy(key, window, 1);
  counter.IncrementBy(key, window, 2);
  auto counts = counter.Get(key, window, window - 60);
  EXPECT_EQ(counts.current, 3);
  EXPECT_EQ(counts.previous, 4);
  EXPECT_EQ(counter.Get("192.0.2.8:", window, window - 60).current, 0);
  EXPECT_FALSE(counter.IsFallbackActivated());
  EXPECT_TRUE(log.out->Lines().empty());

  auto ctx = context::Context::Background();
  const std::string stored = counter.RedisKey(key, window);
  // A failed read turns into "?", so it shows up as a mismatch instead of ending the test.
  EXPECT_EQ(redis::AsString(client->Do(ctx, {"GET", stored})).value_or("?"), "3");
  auto ttl = redis::AsInteger(client->Do(ctx, {"TTL", stored}));
  ASSERT_TRUE(ttl) << ttl.error().Text();
  // The expiry is 3 * 60 = 180 seconds; the lower bound allows ten seconds to pass before the TTL
  // is read.
  EXPECT_GT(*ttl, 170);
  EXPECT_LE(*ttl, 180);
  // Removes both keys at once instead of leaving them on the server until they expire.
  ASSERT_TRUE(client->Do(ctx, {"DEL", stored, counter.RedisKey(key, window - 60)}));
}

// Against the test servers: many concurrent requests of each of two clients,
// through the limiter, are admitted exactly up to the limit, and Redis holds
// exactly the admitted count.
void ExpectExactlyTheLimitAdmitted(const std::shared_ptr<redis::Client>& client) {
  Logged log;
  auto counter = std::make_shared<RedisCounter>(client, log.logger);
  // Starts ten seconds into a window and is not moved by the test, so all requests fall in that
  // window.
  auto clock = std::make_shared<testing::ManualClock>(testing::RandomWindowStart() +
                                                      std::chrono::seconds(10));
  Limiter limiter(LimiterOptions{
      .request_limit = 60,
      .window = std::chrono::seconds(60),
      .key = [](const server::Request& r) { return r.remote_addr; },
      .counter = counter,
      .on_limited = RateLimitedHandler,
      .clock = clock,
  });
  // The window is this test's own: these addresses count nowhere else.
  const std::string clients[] = {"192.0.2.1", "192.0.2.2"};
  std::atomic<int> admitted[2] = {0, 0};
  std::atomic<int> refused[2] = {0, 0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    // Threads alternate between the clients: eight threads of ten requests make 80 for each, of
    // which 60 fit the limit and 20 do not.
    threads.emplace_back([&, c = t % 2] {
      for (int i = 0; i < 10; ++i) {
        server::Request r;
        r.remote_addr = clients[c];
        server::ResponseRecorder w;
        limiter.Handle(w, r,
                       [](server::ResponseWriter& w, server::Request&) { w.WriteHeader(204); });
        // Only the inner handler writes 204, so any other status means the limiter answered in its
        // place.
        ++(w.status() == 204 ? admitted[c] : refused[c]);
      }
    });
  }
  for (auto& t : threads) t.join();
  // Rounds the clock's time down to a multiple of 60, which drops the ten seconds again.
  const int64_t window = testing::UnixSeconds(clock->Now()) / 60 * 60;
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(admitted[c].load(), 60) << c;
    EXPECT_EQ(refused[c].load(), 20) << c;
    const std::string stored = counter->RedisKey(clients[c] + ":", window);
    // Exactly 60 and not 80: refused requests leave no trace in the stored count.
    EXPECT_EQ(
        redis::AsString(client->Do(context::Context::Background(), {"GET", stored})).value_or("?"),
        "60");
    client->Do(context::Context::Background(), {"DEL", stored});
  }
  // Had the counter switched to memory, the totals could match without Redis having done the
  // counting.
  EXPECT_FALSE(counter->IsFallbackActivated());
  EXPECT_TRUE(log.out->Lines().empty());
}

TEST(RedisCounterOnRedis, Standalone) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto client = redis::NewClient(addr, {});
  ASSERT_TRUE(client) << client.error().Text();
  ExpectStoredCounts(std::move(*client));
}

// Here the two-key read works only because both windows of a client share a slot.
TEST(RedisCounterOnRedis, Cluster) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  auto client = redis::NewClusterClient({.addrs = testutil::SplitList(addrs), .client = {}});
  ASSERT_TRUE(client) << client.error().Text();
  ExpectStoredCounts(std::move(*client));
}

TEST(RedisCounterOnRedis, ConcurrentRequestsOfAClientStandalone) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto client = redis::NewClient(addr, {});
  ASSERT_TRUE(client) << client.error().Text();
  ExpectExactlyTheLimitAdmitted(std::move(*client));
}

// The two clients have different hash tags and so may live on different nodes; each count must
// still be exact.
TEST(RedisCounterOnRedis, ConcurrentRequestsOfAClientCluster) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  auto client = redis::NewClusterClient({.addrs = testutil::SplitList(addrs), .client = {}});
  ASSERT_TRUE(client) << client.error().Text();
  ExpectExactlyTheLimitAdmitted(std::move(*client));
}

}  // namespace
}  // namespace kolvarine::ratelimit
