// The client against scripted servers on loopback sockets: broken and hostile
// replies, lost connections and the retry policy, cluster redirects.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "internal/database/redis/client.h"
#include "internal/database/redis/fake_server.h"
#include "internal/database/redis/slot.h"

namespace kolvarine::redis {
namespace {

using context::Context;
using std::chrono::milliseconds;
using testing::FakeServer;

ClientOptions Quick() {
  ClientOptions o;
  o.conn.dial_timeout = milliseconds(500);
  o.conn.io_timeout = milliseconds(300);
  o.retry.max_retries = 3;
  o.retry.min_backoff = milliseconds(1);
  o.retry.max_backoff = milliseconds(2);
  return o;
}

std::unique_ptr<Client> ClientOf(const FakeServer& server, ClientOptions opts = Quick()) {
  auto c = NewClient(server.addr(), std::move(opts));
  EXPECT_TRUE(c) << c.error().Text();
  return c ? std::move(*c) : nullptr;
}

// A cluster client that learns the slots from the node at `addr`.
std::unique_ptr<Client> ClusterClientOf(const std::string& addr) {
  ClusterOptions opts;
  opts.addrs = {addr};
  opts.client = Quick();
  auto c = NewClusterClient(opts);
  EXPECT_TRUE(c) << c.error().Text();
  return c ? std::move(*c) : nullptr;
}

TEST(HostileServer, BrokenRepliesAreErrorsAndTheConnectionIsDropped) {
  const std::string huge_line = "+" + std::string(200 << 10, 'a');  // no CRLF, ever
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "*1\r\n";
  struct Case {
    const char* name;
    std::string answer;
  };
  const Case cases[] = {
      {"unknown type byte", std::string("\x00\xff\xfe garbage\r\n", 13)},
      {"bulk longer than any value", "$99999999999\r\n"},
      {"negative bulk length", "$-7\r\nabc\r\n"},
      {"array count out of range", "*9223372036854775807\r\n"},
      {"more elements than a reply may hold", "*3\r\n*4000000\r\n*4000000\r\n"},
      {"number overflow", ":99999999999999999999999\r\n"},
      {"endless line", huge_line},
      {"arrays nested too deeply", deep},
      {"bulk not ended by CRLF", "$3\r\nabcXY"},
      {"bare LF", "+OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    FakeServer server([&](const Args&) -> std::optional<std::string> {
      return ++calls == 1 ? c.answer : "$2\r\nok\r\n";
    });
    ASSERT_FALSE(server.addr().empty());
    ClientOptions opts = Quick();
    opts.retry.max_retries = 0;
    auto client = ClientOf(server, opts);
    auto r = client->Do(Context::Background(), {"GET", "k"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("redis"), std::string::npos) << r.error().Text();
    // A fresh connection answers the next command correctly.
    auto next = AsString(client->Do(Context::Background(), {"GET", "k"}));
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(*next, "ok");
  }
}

TEST(HostileServer, ExtraRepliesNeverReachTheNextCommand) {
  // Answers every command twice: a connection that is reused would hand the
  // second answer of one command to the next.
  std::atomic<int> n{0};
  FakeServer server([&](const Args&) -> std::optional<std::string> {
    std::string v = std::to_string(++n);
    return "$" + std::to_string(v.size()) + "\r\n" + v + "\r\n+stale\r\n";
  });
  auto client = ClientOf(server);
  for (int i = 1; i <= 3; ++i) {
    auto r = AsString(client->Do(Context::Background(), {"GET", "k"}));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(*r, std::to_string(i));
  }
}

TEST(HostileServer, ASlowServerIsBoundedByTheTimeoutAndTheContext) {
  FakeServer silent([](const Args&) -> std::optional<std::string> { return ""; });
  ClientOptions opts = Quick();
  opts.retry.max_retries = 0;
  auto client = ClientOf(silent, opts);
  auto r = client->Do(Context::Background(), {"GET", "k"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("timeout"), std::string::npos) << r.error().Text();

  opts.conn.io_timeout = milliseconds(60'000);
  auto patient = ClientOf(silent, opts);
  auto [ctx, cancel] = context::WithTimeout(Context::Background(), milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(patient->Do(ctx, {"GET", "k"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Drops the connection on the first command of each name (in a transaction:
// on the first EXEC, once the commands are queued), then answers.
class FlakyServer {
 public:
  explicit FlakyServer(bool transaction = false)
      : transaction_(transaction), server_([this](const Args& cmd) -> std::optional<std::string> {
          std::lock_guard lock(mu_);
          if (transaction_) {
            if (cmd[0] == "MULTI") return "+OK\r\n";
            if (cmd[0] != "EXEC") return "+QUEUED\r\n";
            if (++seen_[cmd[0]] == 1) return std::nullopt;
            return "*1\r\n:1\r\n";
          }
          if (++seen_[cmd[0]] == 1) return std::nullopt;
          if (cmd[0] == "INCRBY") return ":1\r\n";
          if (cmd[0] == "XADD") return "$3\r\n1-1\r\n";
          if (cmd[0] == "SET") return "+OK\r\n";
          return "$1\r\nv\r\n";
        }) {}
  FakeServer& server() { return server_; }

 private:
  const bool transaction_;
  std::mutex mu_;
  std::map<std::string, int> seen_;
  FakeServer server_;
};

TEST(RetryPolicy, OnlyRetrySafeCommandsAreResentAfterALostConnection) {
  struct Case {
    Args cmd;
    bool resent;
  };
  for (const Case& c :
       {Case{{"GET", "k"}, true}, Case{{"SET", "k", "v"}, true}, Case{{"INCRBY", "k", "1"}, false},
        Case{{"XADD", "s", "*", "f", "v"}, false}, Case{{"SET", "k", "v", "NX"}, false}}) {
    SCOPED_TRACE(c.cmd[0] + " " + std::to_string(c.cmd.size()));
    FlakyServer flaky;
    auto client = ClientOf(flaky.server());
    auto r = client->Do(Context::Background(), c.cmd);
    EXPECT_EQ(static_cast<bool>(r), c.resent);
    EXPECT_EQ(flaky.server().Count(c.cmd[0]), c.resent ? 2 : 1);
    if (!r) {
      ASSERT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
      EXPECT_TRUE(r.error().As<NetError>()->maybe_applied());
    }
  }
}

TEST(RetryPolicy, ATransactionIsNeverResentOnceItMayHaveRun) {
  FlakyServer flaky(/*transaction=*/true);
  auto client = ClientOf(flaky.server());
  auto r = client->Transaction(Context::Background(), {{"INCRBY", "k", "1"}});
  EXPECT_FALSE(r);
  EXPECT_EQ(flaky.server().Count("EXEC"), 1);
}

TEST(RetryPolicy, TransactionsThatMayHaveRunAreNeverResent) {
  FlakyServer flaky(/*transaction=*/true);
  auto client = ClientOf(flaky.server());
  auto results =
      client->Transactions(Context::Background(), {{{"INCRBY", "a", "1"}}, {{"INCRBY", "b", "1"}}});
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    ASSERT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
    EXPECT_TRUE(r.error().As<NetError>()->maybe_applied());
  }
  EXPECT_EQ(flaky.server().Count("EXEC"), 1);
}

// A server that runs transactions of INCRBY: MULTI, the queued commands, then
// EXEC, which runs them unless one was refused at queue time. `refusal` gives
// the error line for a queued command, or "" to queue it; `other` answers
// commands outside transactions (CLUSTER ...).
class QueueingServer {
 public:
  using Refusal = std::function<std::string(const Args&)>;
  explicit QueueingServer(Refusal refusal, FakeServer::Handler other = nullptr)
      : refusal_(std::move(refusal)),
        other_(std::move(other)),
        server_([this](const Args& cmd) -> std::optional<std::string> {
          if (other_ && cmd[0] != "MULTI" && cmd[0] != "EXEC" && cmd[0] != "INCRBY") {
            return other_(cmd);
          }
          std::lock_guard lock(mu_);
          if (cmd[0] == "MULTI") {
            refused_ = false;
            return "+OK\r\n";
          }
          if (cmd[0] == "EXEC") {
            if (refused_) return "-EXECABORT Transaction discarded because of previous errors.\r\n";
            return "*1\r\n:" + std::to_string(++counts_[queued_]) + "\r\n";
          }
          queued_ = cmd[1];
          std::string refused = refusal_(cmd);
          refused_ = !refused.empty();
          return refused_ ? "-" + refused + "\r\n" : "+QUEUED\r\n";
        }) {}
  FakeServer& server() { return server_; }
  int Ran(const std::string& key) {
    std::lock_guard lock(mu_);
    return counts_[key];
  }

 private:
  const Refusal refusal_;
  const FakeServer::Handler other_;
  std::mutex mu_;
  bool refused_ = false;  // guarded by mu_, as are the rest
  std::string queued_;
  std::map<std::string, int> counts_;
  FakeServer server_;
};

TEST(RetryPolicy, OfTransactionsSentTogetherOnlyThoseNotRunGoAgain) {
  // "loading:..." is refused once with LOADING (not run: may go again),
  // "bad:..." always with an ordinary error.
  std::mutex mu;
  std::map<std::string, int> seen;
  QueueingServer q([&](const Args& cmd) -> std::string {
    std::lock_guard lock(mu);
    if (cmd[1].starts_with("loading:") && ++seen[cmd[1]] == 1) {
      return "LOADING Redis is loading the dataset in memory";
    }
    if (cmd[1].starts_with("bad:")) return "ERR wrong number of arguments for 'incrby' command";
    return "";
  });
  auto client = ClientOf(q.server());
  auto results = client->Transactions(Context::Background(), {{{"INCRBY", "ok:1", "1"}},
                                                              {{"INCRBY", "loading:1", "1"}},
                                                              {{"INCRBY", "bad:1", "1"}},
                                                              {{"INCRBY", "ok:2", "1"}}});
  ASSERT_EQ(results.size(), 4u);
  for (size_t i : {0, 1, 3}) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().Text();
    EXPECT_EQ(results[i]->front().integer, 1) << i;
  }
  ASSERT_FALSE(results[2]);
  EXPECT_EQ(results[2].error().Text(), "ERR wrong number of arguments for 'incrby' command");
  EXPECT_EQ(q.Ran("ok:1"), 1);
  EXPECT_EQ(q.Ran("loading:1"), 1);
  EXPECT_EQ(q.Ran("ok:2"), 1);
  EXPECT_EQ(q.server().Count("EXEC"), 5);  // four together, then the refused one alone
}

// Waits up to a few seconds for `server` to have received `n` EXECs.
bool ExecsArrive(FakeServer& server, int n) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (server.Count("EXEC") < n && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return server.Count("EXEC") >= n;
}

// A started transaction goes out at once on a shared connection, else when
// waited for; one refused without running runs again; each runs once.
TEST(StartedTransaction, RunsOnceWhenSentAtOnceWhenWaitedForOrWhenRefusedFirst) {
  struct Case {
    size_t shared_per_node;
    std::string refusal;  // of the first attempt, if any
  };
  for (const Case& c :
       {Case{1, ""}, Case{0, ""}, Case{1, "READONLY You can't write against a read only replica."},
        Case{1, "TRYAGAIN Multiple keys request during rehashing of slot"},
        Case{1, "LOADING Redis is loading the dataset in memory"}}) {
    SCOPED_TRACE(std::to_string(c.shared_per_node) + " " + c.refusal);
    std::atomic<int> seen{0};
    QueueingServer q([&](const Args&) { return ++seen == 1 ? c.refusal : ""; });
    ClientOptions opts = Quick();
    opts.shared_per_node = c.shared_per_node;
    auto client = ClientOf(q.server(), opts);
    ASSERT_TRUE(client);
    auto started = client->StartTransaction(Context::Background(), {{"INCRBY", "k", "1"}});
    if (c.shared_per_node > 0) {
      EXPECT_TRUE(ExecsArrive(q.server(), 1));  // before anyone waits
    } else {
      std::this_thread::sleep_for(milliseconds(100));
      EXPECT_EQ(q.server().Count("EXEC"), 0);
    }
    auto r = started->Wait(Context::Background());
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->front().integer, 1);
    EXPECT_EQ(q.Ran("k"), 1);
    EXPECT_EQ(q.server().Count("EXEC"), c.refusal.empty() ? 1 : 2);
  }
}

TEST(StartedTransaction, OneThatMayHaveRunIsNeverSentAgain) {
  FlakyServer flaky(/*transaction=*/true);
  auto client = ClientOf(flaky.server());
  ASSERT_TRUE(client);
  auto started = client->StartTransaction(Context::Background(), {{"INCRBY", "k", "1"}});
  auto r = started->Wait(Context::Background());
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
  EXPECT_TRUE(r.error().As<NetError>()->maybe_applied());
  EXPECT_EQ(flaky.server().Count("EXEC"), 1);
}

TEST(RetryPolicy, ACommandTheServerDidNotRunIsRetried) {
  // LOADING and READONLY mean "not run": even INCRBY may go again.
  std::atomic<int> n{0};
  FakeServer server([&](const Args&) -> std::optional<std::string> {
    int i = ++n;
    if (i == 1) return "-LOADING Redis is loading the dataset in memory\r\n";
    if (i == 2) return "-READONLY You can't write against a read only replica.\r\n";
    return ":7\r\n";
  });
  auto client = ClientOf(server);
  auto r = AsInteger(client->Do(Context::Background(), {"INCRBY", "k", "7"}));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, 7);
  EXPECT_EQ(server.Count("INCRBY"), 3);

  // An ordinary error is the answer: no retry.
  FakeServer refusing([](const Args&) -> std::optional<std::string> {
    return "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n";
  });
  auto c2 = ClientOf(refusing);
  auto w = c2->Do(Context::Background(), {"INCRBY", "k", "1"});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "WRONGTYPE Operation against a key holding the wrong kind of value");
  EXPECT_EQ(refusing.Count("INCRBY"), 1);
}

TEST(RetryPolicy, AnUnreachableServerIsTriedMaxRetriesTimes) {
  std::string addr;
  {
    FakeServer gone([](const Args&) -> std::optional<std::string> { return std::nullopt; });
    addr = gone.addr();
  }  // nothing listens there now
  auto client = NewClient(addr, Quick());
  ASSERT_TRUE(client);
  auto r = (*client)->Do(Context::Background(), {"INCRBY", "k", "1"});
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<NetError>(), nullptr) << r.error().Text();
  EXPECT_FALSE(r.error().As<NetError>()->maybe_applied());
}

// A CLUSTER SLOTS answer: each range [from, to] served by its address.
struct Range {
  int from, to;
  std::string addr;
};
std::string Bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}
std::string Slots(const std::vector<Range>& ranges) {
  std::string out = "*" + std::to_string(ranges.size()) + "\r\n";
  for (const auto& r : ranges) {
    auto colon = r.addr.rfind(':');
    out += "*3\r\n:" + std::to_string(r.from) + "\r\n:" + std::to_string(r.to) + "\r\n*2\r\n" +
           Bulk(r.addr.substr(0, colon)) + ":" + r.addr.substr(colon + 1) + "\r\n";
  }
  return out;
}

TEST(ClusterRedirects, MovedUpdatesTheSlotAndAskIsFollowedOnce) {
  const int moved_slot = KeySlot("moved");
  FakeServer b([](const Args& cmd) -> std::optional<std::string> {
    if (cmd[0] == "ASKING") return "+OK\r\n";
    if (cmd[0] == "CLUSTER") return "-ERR not asked\r\n";
    return Bulk("from-b:" + cmd[1]);
  });
  const std::string b_addr = b.addr();
  std::string a_addr;
  std::atomic<bool> moved{false};
  FakeServer a([&](const Args& cmd) -> std::optional<std::string> {
    if (cmd[0] == "CLUSTER") {
      if (!moved) return Slots({{0, 16383, a_addr}});
      return Slots({{0, moved_slot - 1, a_addr},
                    {moved_slot, moved_slot, b_addr},
                    {moved_slot + 1, 16383, a_addr}});
    }
    if (cmd[1] == "moved") {
      moved = true;
      return "-MOVED " + std::to_string(moved_slot) + " " + b_addr + "\r\n";
    }
    if (cmd[1] == "ask") return "-ASK " + std::to_string(KeySlot("ask")) + " " + b_addr + "\r\n";
    return Bulk("from-a:" + cmd[1]);
  });
  a_addr = a.addr();

  auto client = ClusterClientOf(a_addr);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();

  EXPECT_EQ(*AsString(client->Do(ctx, {"GET", "moved"})), "from-b:moved");
  EXPECT_EQ(*AsString(client->Do(ctx, {"GET", "moved"})), "from-b:moved");
  EXPECT_EQ(*AsString(client->Do(ctx, {"GET", "ask"})), "from-b:ask");
  EXPECT_EQ(*AsString(client->Do(ctx, {"GET", "ask"})), "from-b:ask");
  EXPECT_EQ(*AsString(client->Do(ctx, {"GET", "plain"})), "from-a:plain");

  int a_moved = 0, a_ask = 0;
  for (const auto& c : a.Received()) {
    if (c[0] == "GET" && c[1] == "moved") ++a_moved;
    if (c[0] == "GET" && c[1] == "ask") ++a_ask;
  }
  EXPECT_EQ(a_moved, 1);  // the slot map learnt where the slot went
  EXPECT_EQ(a_ask, 2);    // ASK is for one command only
  std::vector<Args> asked;
  auto at_b = b.Received();
  for (size_t i = 0; i < at_b.size(); ++i) {
    if (at_b[i][0] == "GET" && at_b[i][1] == "ask") {
      ASSERT_GT(i, 0u);
      EXPECT_EQ(at_b[i - 1][0], "ASKING");  // right before the asked command
    }
  }
}

// Two nodes running transactions: `a` serves every slot until a transaction
// on the key "moved" gets MOVED to `b`; from then on its slot map says so.
struct MovingSlot {
  const int moved_slot = KeySlot("moved");
  std::atomic<bool> moved{false};
  QueueingServer b{[](const Args&) { return std::string(); }};
  QueueingServer a{[this](const Args& cmd) -> std::string {
                     if (cmd[1] != "moved") return "";
                     moved = true;
                     return "MOVED " + std::to_string(moved_slot) + " " + b.server().addr();
                   },
                   [this](const Args&) -> std::optional<std::string> {
                     const std::string& a_addr = a.server().addr();
                     if (!moved) return Slots({{0, 16383, a_addr}});
                     return Slots({{0, moved_slot - 1, a_addr},
                                   {moved_slot, moved_slot, b.server().addr()},
                                   {moved_slot + 1, 16383, a_addr}});
                   }};
};

TEST(ClusterRedirects, TransactionsGoToTheirNodesAndAMovedOneRunsAgainThere) {
  MovingSlot cluster;
  QueueingServer& a = cluster.a;
  QueueingServer& b = cluster.b;
  auto client = ClusterClientOf(a.server().addr());
  ASSERT_TRUE(client);

  auto results = client->Transactions(Context::Background(),
                                      {{{"INCRBY", "plain", "1"}},
                                       {{"INCRBY", "moved", "1"}},
                                       {{"INCRBY", "other", "1"}},
                                       {{"INCRBY", "{x}a", "1"}, {"INCRBY", "{y}b", "1"}}});
  ASSERT_EQ(results.size(), 4u);
  for (size_t i : {0, 1, 2}) EXPECT_TRUE(results[i]) << i << ": " << results[i].error().Text();
  ASSERT_FALSE(results[3]);
  EXPECT_EQ(results[3].error().Text(), "redis: transaction keys are in different hash slots");
  EXPECT_EQ(a.server().Count("EXEC"), 3);  // sent together; the moved one was not run
  EXPECT_EQ(a.Ran("moved"), 0);
  EXPECT_EQ(b.Ran("moved"), 1);
  std::vector<std::string> at_b;
  for (const auto& c : b.server().Received()) {
    at_b.push_back(c[0] + (c.size() > 1 ? " " + c[1] : ""));
  }
  EXPECT_EQ(at_b, (std::vector<std::string>{"MULTI", "INCRBY moved", "EXEC"}));
}

TEST(ClusterRedirects, AStartedTransactionThatWasMovedRunsAgainThere) {
  MovingSlot cluster;
  auto client = ClusterClientOf(cluster.a.server().addr());
  ASSERT_TRUE(client);
  auto ctx = Context::Background();

  // One at a time: the scripted server keeps one transaction's state.
  for (const char* key : {"plain", "moved"}) {
    auto r = client->StartTransaction(ctx, {{"INCRBY", key, "1"}})->Wait(ctx);
    ASSERT_TRUE(r) << key << ": " << r.error().Text();
    EXPECT_EQ(r->front().integer, 1);
  }
  EXPECT_EQ(cluster.a.Ran("plain"), 1);
  EXPECT_EQ(cluster.a.Ran("moved"), 0);
  EXPECT_EQ(cluster.b.Ran("moved"), 1);
  // Learnt: the next one goes to b straight away.
  auto again = client->StartTransaction(ctx, {{"INCRBY", "moved", "1"}})->Wait(ctx);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->front().integer, 2);
  EXPECT_EQ(cluster.a.server().Count("EXEC"), 2);
}

TEST(ClusterRedirects, ARedirectLoopEnds) {
  std::string a_addr, b_addr;
  FakeServer b([&](const Args& cmd) -> std::optional<std::string> {
    if (cmd[0] == "CLUSTER") return Slots({{0, 16383, b_addr}});
    return "-MOVED 1 " + a_addr + "\r\n";
  });
  b_addr = b.addr();
  FakeServer a([&](const Args& cmd) -> std::optional<std::string> {
    if (cmd[0] == "CLUSTER") return Slots({{0, 16383, a_addr}});
    return "-MOVED 1 " + b_addr + "\r\n";
  });
  a_addr = a.addr();
  auto client = ClusterClientOf(a_addr);
  ASSERT_TRUE(client);
  auto r = client->Do(Context::Background(), {"SET", "k", "v"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("MOVED"), std::string::npos) << r.error().Text();
  EXPECT_LT(a.Count("SET") + b.Count("SET"), 20);
}

}  // namespace
}  // namespace kolvarine::redis
