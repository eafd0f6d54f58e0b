// The client against the test servers of scripts/services.sh: one server
// (plain, ACL, TLS), a cluster and a sentinel set.

#include "internal/database/redis/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/slot.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::redis {
namespace {

using context::Context;
using testutil::SplitList;

// A key of this test run, so runs against a shared server never collide.
std::string TestKey(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string("kv-client-test:") + info->test_suite_name() + "." + info->name() + ":" + name;
}

TEST(StandaloneClient, RunsCommandsPipelinesAndTransactions) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto client = NewClient(addr, ClientOptions{});
  ASSERT_TRUE(client) << client.error().Text();
  auto ctx = Context::Background();
  const std::string key = TestKey("k");

  auto set = (*client)->Do(ctx, {"SET", key, std::string("a\0b\r\n", 5)});
  ASSERT_TRUE(set) << set.error().Text();
  EXPECT_EQ(set->kind, Reply::Kind::kStatus);
  EXPECT_EQ(set->str, "OK");
  auto get = AsString((*client)->Do(ctx, {"GET", key}));
  ASSERT_TRUE(get) << get.error().Text();
  EXPECT_EQ(*get, std::string("a\0b\r\n", 5));  // binary-safe both ways

  // An error reply is an error with the server's text.
  auto wrong = (*client)->Do(ctx, {"INCR", key});
  ASSERT_FALSE(wrong);
  ASSERT_NE(wrong.error().As<ServerError>(), nullptr);
  EXPECT_EQ(wrong.error().As<ServerError>()->Code(), "ERR");

  auto replies = (*client)->Pipeline(
      ctx, {{"DEL", key}, {"INCRBY", key, "5"}, {"HGET", key, "f"}, {"GET", key}});
  ASSERT_TRUE(replies) << replies.error().Text();
  ASSERT_EQ(replies->size(), 4u);
  EXPECT_EQ((*replies)[0].integer, 1);
  EXPECT_EQ((*replies)[1].integer, 5);
  EXPECT_TRUE((*replies)[2].IsError());  // WRONGTYPE, as a value
  EXPECT_EQ((*replies)[3].str, "5");

  auto tx = (*client)->Transaction(ctx, {{"INCRBY", key, "2"}, {"EXPIRE", key, "60"}});
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_EQ(tx->size(), 2u);
  EXPECT_EQ((*tx)[0].integer, 7);
  EXPECT_EQ((*tx)[1].integer, 1);

  // A transaction with a command the server refuses at queue time runs nothing.
  auto bad = (*client)->Transaction(ctx, {{"INCRBY", key, "1"}, {"NOSUCHCOMMAND"}});
  EXPECT_FALSE(bad);
  EXPECT_EQ(*AsString((*client)->Do(ctx, {"GET", key})), "7");

  ASSERT_TRUE((*client)->Close());
  EXPECT_FALSE((*client)->Do(ctx, {"PING"}));
}

// Independent transactions sent together by many threads at once, over keys
// of many slots, among plain commands: each runs exactly once, and one the
// server refuses at queue time runs nothing and leaves the others alone.
void ExpectTransactionsRunTogether(Client& client, const std::vector<std::string>& keys) {
  auto ctx = Context::Background();
  constexpr int kThreads = 8, kRounds = 20;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<Args>> batch;
        for (const auto& k : keys) batch.push_back({{"INCRBY", k, "1"}, {"EXPIRE", k, "60"}});
        batch.insert(batch.begin() + 1, {{"INCRBY", keys[0], "1000"}, {"NOSUCHCOMMAND"}});
        auto results = client.Transactions(ctx, batch);
        if (results.size() != batch.size() || results[1]) ++failures;
        for (size_t i = 0; i < results.size(); ++i) {
          if (i != 1 && (!results[i] || results[i]->size() != 2)) ++failures;
        }
        if (!client.Do(ctx, {"GET", keys.back()})) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& k : keys) {
    EXPECT_EQ(AsString(client.Do(ctx, {"GET", k})).value_or("?"),
              std::to_string(kThreads * kRounds))
        << k;
    ASSERT_TRUE(client.Do(ctx, {"DEL", k}));
  }
}

TEST(StandaloneClient, SharedByManyThreads) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  ClientOptions opts;
  opts.max_idle_per_node = 4;  // fewer idle slots than threads: connections come and go
  opts.shared_per_node = 0;    // every command on a connection of its own
  auto client = NewClient(addr, opts);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();
  const std::string key = TestKey("n");
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
  constexpr int kThreads = 8, kEach = 200;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        if (!(*client)->Do(ctx, {"INCRBY", key, "1"})) ++failures;
        auto p = (*client)->Pipeline(ctx, {{"GET", key}, {"PING"}});
        if (!p || (*p)[1].str != "PONG") ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(*AsString((*client)->Do(ctx, {"GET", key})), std::to_string(kThreads * kEach));
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
}

TEST(StandaloneClient, RunsTransactionsTogether) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto client = NewClient(addr, ClientOptions{});
  ASSERT_TRUE(client) << client.error().Text();
  std::vector<std::string> keys;
  for (int i = 0; i < 10; ++i) keys.push_back(TestKey("k" + std::to_string(i)));
  ExpectTransactionsRunTogether(**client, keys);
}

// Started transactions are waited for in the opposite order: on the one
// shared connection they ran in the order they were started, else each runs
// when waited for.
TEST(StandaloneClient, StartedTransactionsGiveTheirOutcomeWhenWaitedFor) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  for (size_t shared : {1, 0}) {
    SCOPED_TRACE(shared);
    ClientOptions opts;
    opts.shared_per_node = shared;
    auto client = NewClient(addr, opts);
    ASSERT_TRUE(client) << client.error().Text();
    auto ctx = Context::Background();
    const std::string key = TestKey(std::to_string(shared));
    ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
    constexpr int kStarted = 5;
    std::vector<std::unique_ptr<PendingTransaction>> started;
    for (int i = 0; i < kStarted; ++i) {
      started.push_back((*client)->StartTransaction(ctx, {{"INCRBY", key, "2"}, {"TTL", key}}));
    }
    for (int i = kStarted - 1; i >= 0; --i) {
      auto r = started[static_cast<size_t>(i)]->Wait(ctx);
      ASSERT_TRUE(r) << i << ": " << r.error().Text();
      ASSERT_EQ(r->size(), 2u);
      const int64_t nth = shared > 0 ? i + 1 : kStarted - i;
      EXPECT_EQ((*r)[0].integer, 2 * nth) << i;
      EXPECT_EQ((*r)[1].integer, -1) << i;  // no expiry: the second command's own reply
    }

    // Refused at queue time: nothing of it runs.
    auto bad = (*client)->StartTransaction(ctx, {{"INCRBY", key, "1"}, {"NOSUCHCOMMAND"}});
    auto r = bad->Wait(ctx);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().As<ServerError>(), nullptr) << r.error().Text();
    EXPECT_EQ(*AsString((*client)->Do(ctx, {"GET", key})), std::to_string(2 * kStarted));
    ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
  }
}

TEST(StandaloneClient, SelectsTheDatabase) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  ClientOptions opts;
  opts.conn.db = 5;
  auto db5 = NewClient(addr, opts);
  auto db0 = NewClient(addr, ClientOptions{});
  ASSERT_TRUE(db5 && db0);
  auto ctx = Context::Background();
  const std::string key = TestKey("k");
  ASSERT_TRUE((*db5)->Do(ctx, {"SET", key, "five"}));
  EXPECT_EQ(*AsOptionalString((*db0)->Do(ctx, {"GET", key})), std::nullopt);
  EXPECT_EQ(*AsOptionalString((*db5)->Do(ctx, {"GET", key})), "five");
  ASSERT_TRUE((*db5)->Do(ctx, {"DEL", key}));
}

TEST(StandaloneClient, ReplacesAConnectionTheServerDropped) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto client = NewClient(addr, ClientOptions{});
  auto admin = NewClient(addr, ClientOptions{});
  ASSERT_TRUE(client && admin);
  auto ctx = Context::Background();
  const std::string key = TestKey("n");
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
  auto id = AsInteger((*client)->Do(ctx, {"CLIENT", "ID"}));  // the one idle connection
  ASSERT_TRUE(id);
  auto killed = AsInteger((*admin)->Do(ctx, {"CLIENT", "KILL", "ID", std::to_string(*id)}));
  ASSERT_TRUE(killed) << killed.error().Text();
  ASSERT_EQ(*killed, 1);

  // The dead connection is noticed before anything is sent on it, so even a
  // command that must not run twice goes out exactly once on a new one.
  auto n = AsInteger((*client)->Do(ctx, {"INCRBY", key, "1"}));
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 1);
  EXPECT_NE(*AsInteger((*client)->Do(ctx, {"CLIENT", "ID"})), *id);
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
}

TEST(StandaloneClient, LogsInAsTheACLUserAndNeverRepeatsThePassword) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  KV_REQUIRE_ENV(user, "KV_TEST_REDIS_ACL_USER");
  KV_REQUIRE_ENV(password, "KV_TEST_REDIS_ACL_PASSWORD");
  auto ctx = Context::Background();

  ClientOptions right;
  right.conn.username = user;
  right.conn.password = Secret(password);
  auto ok = NewClient(addr, right);
  ASSERT_TRUE(ok);
  auto who = AsString((*ok)->Do(ctx, {"ACL", "WHOAMI"}));
  ASSERT_TRUE(who) << who.error().Text();
  EXPECT_EQ(*who, user);

  ClientOptions wrong = right;
  const std::string bad_password = "not-" + password + "-at-all";
  wrong.conn.password = Secret(bad_password);
  wrong.retry.max_retries = 0;
  auto refused = NewClient(addr, wrong);
  ASSERT_TRUE(refused);
  auto r = (*refused)->Do(ctx, {"PING"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().find(bad_password), std::string::npos) << r.error().Text();
  EXPECT_EQ(r.error().Text().find(password), std::string::npos) << r.error().Text();
  EXPECT_NE(r.error().Text().find("WRONGPASS"), std::string::npos) << r.error().Text();
}

TEST(TlsClient, TrustsTheRightCAOnly) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_TLS_ADDR");
  KV_REQUIRE_ENV(ca, "KV_TEST_REDIS_TLS_CA");
  KV_REQUIRE_ENV(other_ca, "KV_TEST_REDIS_TLS_OTHER_CA");
  auto ctx = Context::Background();

  auto with_ca = [&](const std::string& ca_file, const std::string& server_name) {
    ClientOptions opts;
    opts.conn.tls.enabled = true;
    opts.conn.tls.ca_file = ca_file;
    opts.conn.tls.server_name = server_name;
    opts.retry.max_retries = 0;
    auto tls = MakeTlsContext(opts.conn.tls);
    EXPECT_TRUE(tls) << tls.error().Text();
    opts.conn.tls_context = *tls;
    return NewClient(addr, opts);
  };

  auto good = with_ca(ca, "");
  ASSERT_TRUE(good);
  auto pong = AsString((*good)->Do(ctx, {"PING"}));
  ASSERT_TRUE(pong) << pong.error().Text();
  EXPECT_EQ(*pong, "PONG");

  auto untrusted = with_ca(other_ca, "");
  ASSERT_TRUE(untrusted);
  EXPECT_FALSE((*untrusted)->Do(ctx, {"PING"}));

  // The right CA, but a name the certificate does not carry.
  auto wrong_name = with_ca(ca, "cache.example");
  ASSERT_TRUE(wrong_name);
  EXPECT_FALSE((*wrong_name)->Do(ctx, {"PING"}));
}

// The key whose slot FollowsAskDuringAMigration puts half-way through a move.
constexpr const char* kMigratingKey = "{kv-client-test-migrate}k";

TEST(ClusterClient, ReachesKeysOnEverySlotAndSplitsMultiKeyCommands) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  ClusterOptions opts;
  opts.addrs = {SplitList(addrs).front()};  // one seed; the rest is learnt
  auto client = NewClusterClient(opts);
  ASSERT_TRUE(client) << client.error().Text();
  auto ctx = Context::Background();

  // Not in the slot that FollowsAskDuringAMigration moves meanwhile.
  const int migrating = KeySlot(kMigratingKey);
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < 20; ++i) {
    std::string k = TestKey("k" + std::to_string(i));
    if (KeySlot(k) != migrating) keys.push_back(std::move(k));
  }
  for (const auto& k : keys) {
    auto r = (*client)->Do(ctx, {"SET", k, "v:" + k});
    ASSERT_TRUE(r) << k << ": " << r.error().Text();
  }
  for (const auto& k : keys) {
    auto r = AsString((*client)->Do(ctx, {"GET", k}));
    ASSERT_TRUE(r) << k << ": " << r.error().Text();
    EXPECT_EQ(*r, "v:" + k);
  }

  Args mget{"MGET"};
  mget.insert(mget.end(), keys.begin(), keys.end());
  mget.push_back(TestKey("missing"));
  auto values = (*client)->Do(ctx, mget);
  ASSERT_TRUE(values) << values.error().Text();
  ASSERT_EQ(values->elements.size(), keys.size() + 1);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(values->elements[i].str, "v:" + keys[i]);
  EXPECT_TRUE(values->elements.back().IsNil());

  Args del{"DEL"};
  del.insert(del.end(), keys.begin(), keys.end());
  auto removed = AsInteger((*client)->Do(ctx, del));
  ASSERT_TRUE(removed) << removed.error().Text();
  EXPECT_EQ(*removed, static_cast<int64_t>(keys.size()));

  auto pipeline = (*client)->Pipeline(
      ctx, {{"SET", keys[0], "a"}, {"SET", keys[1], "b"}, {"GET", keys[0]}, {"GET", keys[1]}});
  ASSERT_TRUE(pipeline) << pipeline.error().Text();
  ASSERT_EQ(pipeline->size(), 4u);
  EXPECT_EQ((*pipeline)[2].str, "a");
  EXPECT_EQ((*pipeline)[3].str, "b");

  // A transaction stays on one slot: a hash tag makes it so.
  const std::string tagged = "{" + TestKey("tag") + "}";
  auto tx =
      (*client)->Transaction(ctx, {{"INCRBY", tagged + "a", "1"}, {"INCRBY", tagged + "b", "2"}});
  ASSERT_TRUE(tx) << tx.error().Text();
  EXPECT_EQ((*tx)[1].integer, 2);
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", tagged + "a", tagged + "b", keys[0], keys[1]}));
}

TEST(ClusterClient, RunsTransactionsTogetherOnTheirNodes) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  auto client = NewClusterClient({.addrs = SplitList(addrs), .client = {}});
  ASSERT_TRUE(client) << client.error().Text();
  const int migrating = KeySlot(kMigratingKey);
  std::vector<std::string> keys;
  for (int i = 0; keys.size() < 20; ++i) {
    std::string k = TestKey("k" + std::to_string(i));
    if (KeySlot(k) != migrating) keys.push_back(std::move(k));
  }
  ExpectTransactionsRunTogether(**client, keys);
  auto crossing = (*client)->Transactions(Context::Background(),
                                          {{{"INCRBY", keys[0], "1"}, {"INCRBY", keys[1], "1"}}});
  ASSERT_EQ(crossing.size(), 1u);
  ASSERT_FALSE(crossing[0]);
  EXPECT_EQ(crossing[0].error().Text(), "redis: transaction keys are in different hash slots");
}

TEST(ClusterClient, StartedTransactionsRunOnTheirSlotsMaster) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  auto client = NewClusterClient({.addrs = SplitList(addrs), .client = {}});
  ASSERT_TRUE(client) << client.error().Text();
  auto ctx = Context::Background();
  std::vector<std::string> tags;
  for (int i = 0; tags.size() < 6; ++i) {
    std::string tag = "{" + TestKey("t" + std::to_string(i)) + "}";
    if (KeySlot(tag) != KeySlot(kMigratingKey)) tags.push_back(std::move(tag));
  }
  std::vector<std::unique_ptr<PendingTransaction>> started;
  for (const auto& tag : tags) {
    started.push_back((*client)->StartTransaction(
        ctx,
        {{"INCRBY", tag + "a", "1"}, {"INCRBY", tag + "b", "2"}, {"DEL", tag + "a", tag + "b"}}));
  }
  for (size_t i = 0; i < started.size(); ++i) {
    auto r = started[i]->Wait(ctx);
    ASSERT_TRUE(r) << tags[i] << ": " << r.error().Text();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].integer, 1);
    EXPECT_EQ((*r)[1].integer, 2);
    EXPECT_EQ((*r)[2].integer, 2);
  }
  ASSERT_NE(KeySlot(tags[0]), KeySlot(tags[1]));
  auto crossing =
      (*client)->StartTransaction(ctx, {{"INCRBY", tags[0], "1"}, {"INCRBY", tags[1], "1"}});
  auto r = crossing->Wait(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "redis: transaction keys are in different hash slots");
}

// Runs `f` when the scope ends, so a test that stops early still puts the
// shared test servers back as it found them.
class Cleanup {
 public:
  explicit Cleanup(std::function<void()> f) : f_(std::move(f)) {}
  ~Cleanup() { f_(); }

 private:
  std::function<void()> f_;
};

// Direct connections to each node of the test cluster.
struct ClusterAdmin {
  std::map<std::string, std::unique_ptr<Client>> nodes;  // by address
  std::map<std::string, std::string> ids;                // address -> node id

  static std::optional<ClusterAdmin> Connect(const std::vector<std::string>& addrs) {
    ClusterAdmin admin;
    for (const auto& a : addrs) {
      auto c = NewClient(a, ClientOptions{});
      if (!c) return std::nullopt;
      auto id = AsString((*c)->Do(Context::Background(), {"CLUSTER", "MYID"}));
      if (!id) return std::nullopt;
      admin.ids[a] = *id;
      admin.nodes[a] = std::move(*c);
    }
    return admin;
  }

  // The address of the master serving `slot`.
  std::string Owner(int slot) {
    auto r = nodes.begin()->second->Do(Context::Background(), {"CLUSTER", "SLOTS"});
    if (!r) return "";
    for (const auto& range : r->elements) {
      if (range.elements[0].integer <= slot && slot <= range.elements[1].integer) {
        const auto& m = range.elements[2].elements;
        return m[0].str + ":" + std::to_string(m[1].integer);
      }
    }
    return "";
  }

  errutil::Result<Reply> On(const std::string& addr, const Args& args) {
    return nodes.at(addr)->Do(Context::Background(), args);
  }
};

// A slot half-way through a migration: the owner answers ASK for keys it does
// not hold. The migration is cancelled afterwards, so who owns what never
// changes (changing it would leave the shared cluster to gossip for seconds).
TEST(ClusterClient, FollowsAskDuringAMigration) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  auto admin = ClusterAdmin::Connect(SplitList(addrs));
  ASSERT_TRUE(admin) << "cannot reach every cluster node";
  const std::string key = kMigratingKey;
  const int slot = KeySlot(key);
  const std::string s = std::to_string(slot);
  const std::string owner = admin->Owner(slot);
  ASSERT_FALSE(owner.empty());
  std::string target;
  for (const auto& [addr, id] : admin->ids) {
    if (addr != owner) target = addr;
  }

  ClusterOptions opts;
  opts.addrs = SplitList(addrs);
  auto client = NewClusterClient(opts);
  ASSERT_TRUE(client);
  auto ctx = Context::Background();
  auto del = (*client)->Do(ctx, {"DEL", key});
  ASSERT_TRUE(del) << del.error().Text();

  Cleanup cancel([&] {
    (void)(*client)->Do(ctx, {"DEL", key});
    (void)admin->On(owner, {"CLUSTER", "SETSLOT", s, "STABLE"});
    (void)admin->On(target, {"CLUSTER", "SETSLOT", s, "STABLE"});
  });
  ASSERT_TRUE(admin->On(target, {"CLUSTER", "SETSLOT", s, "IMPORTING", admin->ids[owner]}));
  ASSERT_TRUE(admin->On(owner, {"CLUSTER", "SETSLOT", s, "MIGRATING", admin->ids[target]}));

  auto set = (*client)->Do(ctx, {"SET", key, "asked"});
  ASSERT_TRUE(set) << set.error().Text();
  auto got = AsString((*client)->Do(ctx, {"GET", key}));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "asked");
  // It went to the target, and the owner still serves the slot.
  EXPECT_EQ(*AsInteger(admin->On(target, {"CLUSTER", "COUNTKEYSINSLOT", s})), 1);
  EXPECT_EQ(*AsInteger(admin->On(owner, {"CLUSTER", "COUNTKEYSINSLOT", s})), 0);
  EXPECT_EQ(admin->Owner(slot), owner);
  EXPECT_EQ(*AsInteger((*client)->Do(ctx, {"DEL", key})), 1);
}

// The address the sentinels give for `master`, asked of the first that answers.
std::string MasterAddr(const std::vector<std::string>& sentinels, const std::string& master) {
  for (const auto& s : sentinels) {
    auto c = NewClient(s, ClientOptions{});
    if (!c) continue;
    auto r =
        AsStrings((*c)->Do(Context::Background(), {"SENTINEL", "GET-MASTER-ADDR-BY-NAME", master}));
    if (r && r->size() == 2) return (*r)[0] + ":" + (*r)[1];
  }
  return "";
}

// Whether the sentinel knows a replica of `master` that is up and linked to
// it: without one, a failover is aborted.
bool ReplicaInStep(Client& sentinel, const std::string& master) {
  auto r = sentinel.Do(Context::Background(), {"SENTINEL", "REPLICAS", master});
  if (!r) return false;
  for (const Reply& replica : r->elements) {
    std::string flags, link;
    for (size_t i = 0; i + 1 < replica.elements.size(); i += 2) {
      if (replica.elements[i].str == "flags") flags = replica.elements[i + 1].str;
      if (replica.elements[i].str == "master-link-status") link = replica.elements[i + 1].str;
    }
    if (flags == "slave" && link == "ok") return true;
  }
  return false;
}

// One test, so that nothing else writes through the sentinels while the master
// changes (ctest runs the tests of a binary in parallel).
TEST(FailoverClient, FindsTheMasterAndFollowsAFailover) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_SENTINEL_ADDRS");
  KV_REQUIRE_ENV(master, "KV_TEST_REDIS_SENTINEL_MASTER");
  const auto sentinels = SplitList(addrs);
  FailoverOptions opts;
  opts.master_name = master;
  opts.sentinel_addrs = sentinels;
  auto client = NewFailoverClient(opts);
  ASSERT_TRUE(client) << client.error().Text();
  auto ctx = Context::Background();
  const std::string key = TestKey("k");
  ASSERT_TRUE((*client)->Do(ctx, {"SET", key, "before"}));  // keeps a connection to it
  const std::string old_master = MasterAddr(sentinels, master);
  ASSERT_FALSE(old_master.empty());
  auto role = (*client)->Do(ctx, {"ROLE"});
  ASSERT_TRUE(role) << role.error().Text();
  ASSERT_FALSE(role->elements.empty());
  EXPECT_EQ(role->elements[0].str, "master");

  FailoverOptions unknown = opts;
  unknown.master_name = "no-such-master";
  unknown.client.retry.max_retries = 0;
  auto lost = NewFailoverClient(unknown);
  ASSERT_TRUE(lost);
  auto refused = (*lost)->Do(ctx, {"PING"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("no-such-master"), std::string::npos)
      << refused.error().Text();

  // A forced failover. A sentinel refuses while the last one settles, and
  // aborts one when no replica is in step yet; both mean asking again.
  auto sentinel = NewClient(sentinels[0], ClientOptions{});
  ASSERT_TRUE(sentinel);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::string new_master;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ReplicaInStep(**sentinel, master) ||
        !(*sentinel)->Do(ctx, {"SENTINEL", "FAILOVER", master})) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < std::min(settle, deadline)) {
      new_master = MasterAddr(sentinels, master);
      if (!new_master.empty() && new_master != old_master) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!new_master.empty() && new_master != old_master) break;
  }
  ASSERT_NE(new_master, old_master);

  // The client asks the sentinels again within a second or so and writes to
  // the new master; a write that still reached the old one in that window is
  // lost when it is demoted, so the check is that later writes land.
  auto direct = NewClient(new_master, ClientOptions{});
  ASSERT_TRUE(direct);
  bool landed = false;
  for (int i = 0; !landed && std::chrono::steady_clock::now() < deadline; ++i) {
    const std::string value = "after-" + std::to_string(i);
    if ((*client)->Do(ctx, {"SET", key, value})) {
      auto seen = AsOptionalString((*direct)->Do(ctx, {"GET", key}));
      landed = seen && *seen == value;
    }
    if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(landed) << "writes never reached the new master " << new_master;
  role = (*client)->Do(ctx, {"ROLE"});
  ASSERT_TRUE(role);
  EXPECT_EQ(role->elements[0].str, "master");
  ASSERT_TRUE((*client)->Do(ctx, {"DEL", key}));
}

}  // namespace
}  // namespace kolvarine::redis
