// Connections shared by many threads: against the test server of
// scripts/services.sh, and against scripted servers for the failure cases.

#include "internal/database/redis/shared_conn.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/database/redis/commands.h"
#include "internal/database/redis/fake_server.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::redis {
namespace {

using context::Context;
using std::chrono::milliseconds;
using testing::FakeServer;

std::string TestKey(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("kv-shared-test:") + info->name() + ":" + name;
}

// A bulk reply of `s`.
std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

TEST(SharedConnection, ConcurrentCallersEachGetTheirOwnReplies) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  ClientOptions opts;
  opts.shared_per_node = 2;
  auto client = NewClient(addr, opts);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();
  constexpr int kThreads = 16, kEach = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = TestKey(std::to_string(t));
      for (int i = 1; i <= kEach; ++i) {
        // A transaction's commands stay together even when others' interleave.
        auto tx = (*client)->Transaction(ctx, {{"INCRBY", key, "1"}, {"GET", key}});
        if (!tx || tx->size() != 2 || (*tx)[0].integer != i || (*tx)[1].str != std::to_string(i)) {
          ++wrong;
        }
        const std::string tag = std::to_string(t) + "/" + std::to_string(i);
        auto p = (*client)->Pipeline(ctx, {{"ECHO", tag}, {"GET", key}});
        if (!p || (*p)[0].str != tag || (*p)[1].str != std::to_string(i)) ++wrong;
      }
      (*client)->Do(ctx, {"DEL", key});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

// A shared connection of its own to the test server at `addr`.
std::shared_ptr<SharedConn> DialShared(const std::string& addr, milliseconds io_timeout) {
  ConnOptions opts;
  opts.io_timeout = io_timeout;
  auto conn = SharedConn::Dial(Context::Background(), addr, opts);
  EXPECT_TRUE(conn) << conn.error().Text();
  return conn ? *conn : nullptr;
}

// Round trips and submitted calls of many threads on one connection, some
// collected at once, some by another thread, some only after the submitter's
// later round trips were answered: every INCR answers the count of its own
// thread's key, so a reply handed to the wrong caller shows.
TEST(SharedConnection, SubmittedAndWaitedCallsOfManyThreadsEachGetTheirOwnReplies) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto conn = DialShared(addr, milliseconds(10'000));
  ASSERT_TRUE(conn);
  auto ctx = Context::Background();
  constexpr int kThreads = 12, kEach = 300, kCollectors = 3;

  struct Handed {
    SharedConn::Submitted submitted;
    int64_t expected;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Handed> handed;  // guarded by mu
  int submitters_left = kThreads;
  std::atomic<int> wrong{0}, collected_elsewhere{0};
  auto check = [&](const errutil::Result<std::vector<Reply>>& r, int64_t expected) {
    if (!r || r->size() != 1 || (*r)[0].integer != expected) ++wrong;
  };

  std::vector<std::thread> collectors;
  for (int c = 0; c < kCollectors; ++c) {
    collectors.emplace_back([&] {
      std::unique_lock lock(mu);
      for (;;) {
        cv.wait(lock, [&] { return !handed.empty() || submitters_left == 0; });
        if (handed.empty()) return;
        Handed h = std::move(handed.front());
        handed.pop_front();
        lock.unlock();
        check(SharedConn::Collect(ctx, std::move(h.submitted)), h.expected);
        ++collected_elsewhere;
        lock.lock();
      }
    });
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = TestKey(std::to_string(t));
      const std::vector<Args> incr = {{"INCR", key}};
      std::vector<std::pair<SharedConn::Submitted, int64_t>> kept;
      for (int64_t n = 1; n <= kEach; ++n) {
        if ((n + t) % 4 == 0) {
          check(conn->RoundTrip(ctx, incr), n);
          continue;
        }
        auto s = conn->Submit(incr);
        if (!s) {
          ++wrong;
          continue;
        }
        if ((n + t) % 4 == 1) {
          check(SharedConn::Collect(ctx, std::move(*s)), n);
        } else if ((n + t) % 4 == 2) {
          std::lock_guard lock(mu);
          handed.push_back({std::move(*s), n});
          cv.notify_one();
        } else {
          kept.emplace_back(std::move(*s), n);  // collected long after others read its replies
        }
      }
      for (auto& [s, n] : kept) check(SharedConn::Collect(ctx, std::move(s)), n);
      auto total = conn->RoundTrip(ctx, {{"GET", key}, {"DEL", key}});
      if (!total || (*total)[0].str != std::to_string(kEach)) ++wrong;
    });
  }
  for (auto& t : threads) t.join();
  {
    std::lock_guard lock(mu);
    submitters_left = 0;
  }
  cv.notify_all();
  for (auto& c : collectors) c.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(collected_elsewhere, kThreads * kEach / 4);
  EXPECT_TRUE(conn->Usable());
}

// Replies nobody read for longer than the I/O time-out are still there to be
// read: the next caller reads past them instead of breaking the connection,
// and they are collected afterwards. Many of them fill more than one read.
TEST(SharedConnection, SubmittedCallsLeftUnreadPastTheTimeOutAreStillCollected) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  constexpr milliseconds kIoTimeout{100};
  for (int calls : {1, 2, 6000}) {
    SCOPED_TRACE(calls);
    auto conn = DialShared(addr, kIoTimeout);
    ASSERT_TRUE(conn);
    auto ctx = Context::Background();
    const std::string key = TestKey(std::to_string(calls));
    ASSERT_TRUE(conn->RoundTrip(ctx, {{"DEL", key}}));
    std::vector<SharedConn::Submitted> submitted;
    for (int i = 0; i < calls; ++i) {
      auto s = conn->Submit({{"INCR", key}});
      ASSERT_TRUE(s) << s.error().Text();
      submitted.push_back(std::move(*s));
    }
    // Each went out when submitted, though nobody waits for its reply.
    auto watcher = NewClient(addr, ClientOptions{});
    ASSERT_TRUE(watcher);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<std::string> seen;
    while (std::chrono::steady_clock::now() < give_up) {
      seen = AsOptionalString((*watcher)->Do(ctx, {"GET", key})).value_or(std::nullopt);
      if (seen == std::to_string(calls)) break;
      std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(seen, std::to_string(calls));
    std::this_thread::sleep_for(3 * kIoTimeout);

    auto next = conn->RoundTrip(ctx, {{"INCR", key}});
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ((*next)[0].integer, calls + 1);
    for (int i = 0; i < calls; ++i) {
      auto r = SharedConn::Collect(ctx, std::move(submitted[static_cast<size_t>(i)]));
      ASSERT_TRUE(r) << i << ": " << r.error().Text();
      ASSERT_EQ((*r)[0].integer, i + 1);
    }
    EXPECT_TRUE(conn->Usable());
    ASSERT_TRUE(conn->RoundTrip(ctx, {{"DEL", key}}));
  }
}

// Callers that gave up leave a reply unread and a call queued behind it; the
// queued call is late only once it has been out for a whole time-out, so the
// next caller sends it, reads past both, and gets its own reply.
TEST(SharedConnection, ACallQueuedBehindUnreadRepliesIsTimedFromWhenItWentOut) {
  FakeServer server([](const Args& cmd) -> std::optional<std::string> {
    if (cmd[1] == "slow") std::this_thread::sleep_for(milliseconds(300));
    return Bulk(cmd[1]);
  });
  ASSERT_FALSE(server.addr().empty());
  constexpr milliseconds kIoTimeout{100};
  auto conn = DialShared(server.addr(), kIoTimeout);
  ASSERT_TRUE(conn);
  auto impatient = [&](const std::string& name) {
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), milliseconds(50));
    EXPECT_FALSE(conn->RoundTrip(ctx, {{"GET", name}}));
  };
  std::thread slow(impatient, "slow");
  while (server.Count("GET") < 1) std::this_thread::sleep_for(milliseconds(1));
  std::thread behind(impatient, "behind");  // queued: "slow" is out
  slow.join();
  behind.join();
  std::this_thread::sleep_for(6 * kIoTimeout);

  auto r = conn->RoundTrip(Context::Background(), {{"GET", "next"}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ((*r)[0].str, "next");
  EXPECT_EQ(server.Count("GET"), 3);
}

// A submitted call on a connection that breaks while it is out fails as one
// that may have run; once broken, nothing more is sent.
TEST(SharedConnection, ASubmittedCallFailsAsMaybeAppliedWhenTheConnectionBreaks) {
  struct Case {
    const char* name;
    bool server_closes;  // else the connection is closed here
  };
  for (const Case& c : {Case{"closed by the server", true}, Case{"closed here", false}}) {
    SCOPED_TRACE(c.name);
    const bool closes = c.server_closes;
    FakeServer server([closes](const Args&) -> std::optional<std::string> {
      if (closes) return std::nullopt;
      return "";  // never answers
    });
    ASSERT_FALSE(server.addr().empty());
    auto conn = DialShared(server.addr(), milliseconds(60'000));
    ASSERT_TRUE(conn);
    auto s = conn->Submit({{"INCR", "k"}});
    ASSERT_TRUE(s) << s.error().Text();
    while (server.Count("INCR") < 1) std::this_thread::sleep_for(milliseconds(1));
    if (!closes) conn->Close();
    auto start = std::chrono::steady_clock::now();
    auto r = SharedConn::Collect(Context::Background(), std::move(*s));
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
    EXPECT_TRUE(r.error().As<NetError>()->maybe_applied()) << r.error().Text();

    auto after = conn->Submit({{"INCR", "k"}});
    ASSERT_FALSE(after);
    ASSERT_NE(after.error().As<NetError>(), nullptr) << after.error().Text();
    EXPECT_FALSE(after.error().As<NetError>()->maybe_applied());
    EXPECT_EQ(server.Count("INCR"), 1);
  }
}

TEST(SharedConnection, AConnectionTheServerClosedIsReplacedBeforeAnythingIsSent) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  ClientOptions opts;
  opts.shared_per_node = 1;
  opts.retry.max_retries = 0;  // replaced without a failed attempt
  opts.conn.db = 11;           // the killed connection is found by its database
  auto client = NewClient(addr, opts);
  auto admin = NewClient(addr, ClientOptions{});
  ASSERT_TRUE(client && admin);
  auto ctx = Context::Background();
  const std::string key = TestKey("n");
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
  auto list = AsString((*admin)->Do(ctx, {"CLIENT", "LIST"}));
  ASSERT_TRUE(list);
  int killed = 0;
  for (size_t at = 0; at < list->size();) {
    size_t end = list->find('\n', at);
    std::string line = list->substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? list->size() : end + 1;
    if (line.find(" db=11 ") == std::string::npos) continue;
    std::string id = line.substr(3, line.find(' ') - 3);  // "id=<n> ..."
    killed += *AsInteger((*admin)->Do(ctx, {"CLIENT", "KILL", "ID", id}));
  }
  ASSERT_EQ(killed, 1);
  std::this_thread::sleep_for(milliseconds(50));  // the server's FIN arrives

  // A command that must not run twice still goes out exactly once, on a new one.
  auto n = AsInteger((*client)->Do(ctx, {"INCRBY", key, "1"}));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 1);
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
}

TEST(SharedConnection, ACallerThatStopsWaitingLeavesTheOthersTheirReplies) {
  FakeServer server([](const Args& cmd) -> std::optional<std::string> {
    if (cmd.size() > 1 && cmd[1] == "slow") std::this_thread::sleep_for(milliseconds(300));
    return Bulk(cmd.size() > 1 ? cmd[1] : "");
  });
  ASSERT_FALSE(server.addr().empty());
  ClientOptions opts;
  opts.shared_per_node = 1;
  opts.retry.max_retries = 0;
  auto client = NewClient(server.addr(), opts);
  ASSERT_TRUE(client);

  std::thread impatient([&] {
    auto [ctx, cancel] = context::WithTimeout(Context::Background(), milliseconds(50));
    auto start = std::chrono::steady_clock::now();
    auto r = (*client)->Do(ctx, {"GET", "slow"});
    EXPECT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(250));
    if (!r) {
      EXPECT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
    }
  });
  std::this_thread::sleep_for(milliseconds(20));
  // Queued behind "slow" on the one connection, whose reader is the impatient
  // caller: this one reads on once it leaves, and the reply to "slow", which
  // nobody waits for any more, must not be taken for its own.
  EXPECT_EQ(*AsString((*client)->Do(Context::Background(), {"GET", "fast"})), "fast");
  impatient.join();
  EXPECT_EQ(*AsString((*client)->Do(Context::Background(), {"GET", "next"})), "next");
}

TEST(SharedConnection, CommandsQueuedWhileABatchIsOutGoTogetherOnceItIsAnswered) {
  std::atomic<bool> answer_first{false};
  std::atomic<int> unread_while_out{-1};
  FakeServer* self = nullptr;
  FakeServer server([&](const Args& cmd) -> std::optional<std::string> {
    if (cmd.size() > 1 && cmd[1] == "first") {
      while (!answer_first) std::this_thread::sleep_for(milliseconds(1));
      unread_while_out = self->Unread();
    }
    return Bulk(cmd.size() > 1 ? cmd[1] : "");
  });
  self = &server;
  ASSERT_FALSE(server.addr().empty());
  ClientOptions opts;
  opts.shared_per_node = 1;
  auto client = NewClient(server.addr(), opts);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();
  const std::vector<std::string> names = {"first", "a", "b", "c"};
  std::vector<std::string> got(names.size());
  std::vector<std::thread> callers;
  callers.emplace_back([&] { got[0] = AsString((*client)->Do(ctx, {"GET", names[0]})).value(); });
  while (server.Count("GET") < 1) std::this_thread::sleep_for(milliseconds(1));
  for (size_t i = 1; i < names.size(); ++i) {
    callers.emplace_back([&, i] {
      got[i] = AsString((*client)->Do(ctx, {"GET", names[i]})).value();
    });
  }
  std::this_thread::sleep_for(milliseconds(200));  // the three queue behind "first"
  answer_first = true;
  for (auto& t : callers) t.join();
  EXPECT_EQ(got, names);
  // Nothing more went out while "first" was unanswered; then the three at once.
  EXPECT_EQ(unread_while_out, 0);
  EXPECT_EQ(server.CommandsPerRead(), (std::vector<size_t>{1, 3}));
}

TEST(SharedConnection, CallsQueuedBehindABatchTheServerDroppedAreSentAgainExactlyOnce) {
  std::atomic<bool> dropped{false}, release{false};
  std::atomic<int> n{0};
  FakeServer server([&](const Args& cmd) -> std::optional<std::string> {
    if (cmd[0] == "INCRBY") return ":" + std::to_string(++n) + "\r\n";
    if (dropped.exchange(true)) return Bulk("first");
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return std::nullopt;  // the connection closes with "first" unanswered
  });
  ASSERT_FALSE(server.addr().empty());
  ClientOptions opts;
  opts.shared_per_node = 1;
  auto client = NewClient(server.addr(), opts);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();
  std::thread first([&] {
    auto r = AsString((*client)->Do(ctx, {"GET", "first"}));  // safe to resend
    EXPECT_TRUE(r && *r == "first");
  });
  while (server.Count("GET") < 1) std::this_thread::sleep_for(milliseconds(1));
  // Queued behind "first": not sent when the connection goes, so resent even
  // though running them twice would count twice.
  std::vector<int64_t> got(2, 0);
  std::vector<std::thread> queued;
  for (size_t i = 0; i < got.size(); ++i) {
    queued.emplace_back([&, i] {
      auto r = AsInteger((*client)->Do(ctx, {"INCRBY", "n", "1"}));
      EXPECT_TRUE(r) << r.error().Text();
      if (r) got[i] = *r;
    });
  }
  std::this_thread::sleep_for(milliseconds(200));
  release = true;
  first.join();
  for (auto& t : queued) t.join();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(server.Count("INCRBY"), 2);
}

TEST(SharedConnection, ACallerWaitsNoLongerThanItsDeadlineWhenTheServerStopsReading) {
  // A server that never accepts or reads, with a small receive buffer: once
  // the buffers are full, nothing more can be written.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  int small = 4096;
  ASSERT_EQ(::setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small)), 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(sa);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len), 0);
  ClientOptions opts;
  opts.shared_per_node = 1;
  opts.conn.io_timeout = std::chrono::seconds(20);
  opts.retry.max_retries = 0;
  auto client = NewClient("127.0.0.1:" + std::to_string(ntohs(sa.sin_port)), opts);
  ASSERT_TRUE(client);
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  // Well beyond what the socket buffers take (a few MB), and no bigger: under
  // the sanitizers, copying it alone takes a while.
  auto r = (*client)->Do(ctx, {"SET", "k", std::string(16 << 20, 'x')});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("deadline"), std::string::npos) << r.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE((*client)->Close());
  ::close(listener);
}

TEST(SharedConnection, ClosingTheClientFailsTheCallsStillWaiting) {
  FakeServer silent([](const Args&) -> std::optional<std::string> { return ""; });
  ASSERT_FALSE(silent.addr().empty());
  ClientOptions opts;
  opts.conn.io_timeout = milliseconds(60'000);
  opts.retry.max_retries = 0;
  auto client = NewClient(silent.addr(), opts);
  ASSERT_TRUE(client);
  std::atomic<int> failed{0};
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.emplace_back([&] {
      if (!(*client)->Do(Context::Background(), {"GET", "k"})) ++failed;
    });
  }
  while (silent.Count("GET") < 4) std::this_thread::sleep_for(milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE((*client)->Close());
  for (auto& t : waiting) t.join();
  EXPECT_EQ(failed, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kolvarine::redis
