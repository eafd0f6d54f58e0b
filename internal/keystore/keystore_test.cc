// KeyStore against the test Redis server: each operation's command, reply and
// expiry as the server sees them.

#include "internal/keystore/keystore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "internal/database/redis/fake_server.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::keystore {
namespace {

using context::Context;
using std::chrono::milliseconds;

// Each test works under a prefix built from its own name, so tests that use the same short names,
// such as "a", never meet on the shared server. Setup opens the connection and builds the store on
// it, and the fixture keeps the client as well, so that checks can ask the server directly instead
// of through the code under test.
class KeyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
    auto client = redis::NewClient(addr, redis::ClientOptions{});
    // A fatal assertion leaves SetUp at once, with client_ still null; TearDown relies on that.
    ASSERT_TRUE(client) << client.error().Text();
    client_ = std::shared_ptr<redis::Client>(std::move(*client));
    store_ = std::make_unique<KeyStore>(client_);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix_ = std::string("kv-keystore-test:") + info->name() + ":";
    // Removes what an interrupted earlier run may have left. The counter test, for one, expects
    // its key to be absent at the start.
    Cleanup();
  }
  void TearDown() override {
    // Google Test calls TearDown even after a fatal failure in SetUp, when there is no client to
    // clean up with.
    if (client_) Cleanup();
  }

  std::string Key(const std::string& name) const { return prefix_ + name; }

  // The remaining time to live in milliseconds: -1 without expiry, -2 when missing.
  int64_t Pttl(const std::string& key) {
    // Asks through the client, not the store, so the expiry is measured independently of KeyStore.
    auto r = redis::AsInteger(client_->Do(ctx_, {"PTTL", key}));
    EXPECT_TRUE(r) << r.error().Text();
    // -3 is no reply PTTL can give, so a failed command is not taken for "no expiry" or "missing".
    return r ? *r : -3;
  }

  Context ctx_ = Context::Background();
  std::shared_ptr<redis::Client> client_;
  std::unique_ptr<KeyStore> store_;
  std::string prefix_;

 private:
  void Cleanup() {
    // These are the short names the tests write. A test that writes a new one must add it here, or
    // its key stays on the server; "missing" is left out because no test ever sets it.
    for (const char* name : {"a", "b", "c", "n", "s", "stream"}) {
      (void)client_->Do(ctx_, {"DEL", Key(name)});
    }
  }
};

TEST_F(KeyStoreTest, SetGetAndDelete) {
  ASSERT_TRUE(store_->SetItem(ctx_, Key("a"), "alpha"));
  EXPECT_EQ(*store_->GetItem(ctx_, Key("a")), "alpha");
  EXPECT_EQ(Pttl(Key("a")), -1);  // no expiry

  auto missing = store_->GetItem(ctx_, Key("missing"));
  ASSERT_TRUE(missing) << missing.error().Text();
  EXPECT_EQ(*missing, "");

  EXPECT_EQ(*store_->DeleteItem(ctx_, Key("a")), 1);
  // The key went with the first call, so the same command now counts nothing.
  EXPECT_EQ(*store_->DeleteItem(ctx_, Key("a")), 0);

  ASSERT_TRUE(store_->SetItem(ctx_, Key("b"), "1"));
  ASSERT_TRUE(store_->SetItem(ctx_, Key("c"), "2"));
  // The count is of keys that existed, not of keys named: three are given, two were set, so the
  // reply is 2.
  EXPECT_EQ(*store_->DeleteItems(ctx_, {Key("b"), Key("c"), Key("missing")}), 2);
  EXPECT_EQ(*store_->DeleteItems(ctx_, {}), 0);
}

TEST_F(KeyStoreTest, IncrementBy) {
  // INCRBY takes a missing key as 0, so this gives 0 + 5 = 5, and the next call 5 - 7 = -2.
  EXPECT_EQ(*store_->IncrementBy(ctx_, Key("n"), 5), 5);
  EXPECT_EQ(*store_->IncrementBy(ctx_, Key("n"), -7), -2);
  ASSERT_TRUE(store_->SetItem(ctx_, Key("s"), "text"));
  auto r = store_->IncrementBy(ctx_, Key("s"), 1);
  ASSERT_FALSE(r);  // the server's error, unchanged
  EXPECT_NE(r.error().Text().find("not an integer"), std::string::npos) << r.error().Text();
}

TEST_F(KeyStoreTest, SetItemWithExpiryUsesSecondsOrMilliseconds) {
  struct Case {
    milliseconds ttl;
    int64_t min_pttl, max_pttl;  // -1: no expiry
  };
  // The lower bounds leave room for the time between SET and PTTL: a full second for the first
  // case, half a second for the second. All cases write the same key, so the zero case also shows
  // that a plain SET drops the expiry left by the case before it.
  for (const Case& c : {Case{milliseconds(60'000), 59'000, 60'000},
                        Case{milliseconds(1'500), 1'000, 1'500},  // PX keeps the fraction
                        Case{milliseconds(0), -1, -1}, Case{milliseconds(-5), -1, -1}}) {
    ASSERT_TRUE(store_->SetItemWithExpiry(ctx_, Key("a"), c.ttl, "v")) << c.ttl.count();
    EXPECT_EQ(*store_->GetItem(ctx_, Key("a")), "v");
    // Read once, so that both bounds judge the same value while the clock runs on.
    int64_t pttl = Pttl(Key("a"));
    EXPECT_GE(pttl, c.min_pttl) << c.ttl.count();
    EXPECT_LE(pttl, c.max_pttl) << c.ttl.count();
  }
}

TEST_F(KeyStoreTest, SetItemWithExpiryNXSetsOnlyAMissingKey) {
  auto first = store_->SetItemWithExpiryNX(ctx_, Key("a"), milliseconds(30'000), "one");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(*first);
  // The key from the first call is still there, so the refusal comes back as a successful result
  // holding false, not as an error.
  auto second = store_->SetItemWithExpiryNX(ctx_, Key("a"), milliseconds(30'000), "two");
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_FALSE(*second);
  EXPECT_EQ(*store_->GetItem(ctx_, Key("a")), "one");
  // The refused call must leave the first expiry in place as well as the first value; one second
  // is allowed for the calls in between.
  EXPECT_GT(Pttl(Key("a")), 29'000);

  auto px = store_->SetItemWithExpiryNX(ctx_, Key("b"), milliseconds(2'500), "p");
  // Tests the result before its value, since a failed call has no value to read.
  ASSERT_TRUE(px && *px);
  EXPECT_LE(Pttl(Key("b")), 2'500);

  // A zero duration is SETNX: no expiry.
  EXPECT_TRUE(*store_->SetItemWithExpiryNX(ctx_, Key("c"), milliseconds(0), "x"));
  EXPECT_FALSE(*store_->SetItemWithExpiryNX(ctx_, Key("c"), milliseconds(0), "y"));
  EXPECT_EQ(Pttl(Key("c")), -1);
  EXPECT_EQ(*store_->GetItem(ctx_, Key("c")), "x");
}

TEST_F(KeyStoreTest, SetExpiryInWholeSeconds) {
  // EXPIRE on a missing key is not an error; it reports false.
  EXPECT_FALSE(*store_->SetExpiry(ctx_, Key("missing"), milliseconds(10'000)));
  ASSERT_TRUE(store_->SetItem(ctx_, Key("a"), "v"));
  EXPECT_TRUE(*store_->SetExpiry(ctx_, Key("a"), milliseconds(10'000)));
  int64_t pttl = Pttl(Key("a"));
  EXPECT_GT(pttl, 9'000);
  EXPECT_LE(pttl, 10'000);

  // Below a second still keeps the key for a moment instead of deleting it.
  EXPECT_TRUE(*store_->SetExpiry(ctx_, Key("a"), milliseconds(300)));
  // An expiry of 0 seconds would have deleted the key, and this read would give an empty text. The
  // 300 ms are sent as one second, hence the limit of 1,000 below.
  EXPECT_EQ(*store_->GetItem(ctx_, Key("a")), "v");
  EXPECT_LE(Pttl(Key("a")), 1'000);
}

TEST_F(KeyStoreTest, StreamAddReturnsTheEntryId) {
  // With "*" the server makes the id itself from its clock and a sequence number joined by a dash,
  // so only the dash can be checked.
  auto id = store_->StreamAdd(ctx_, Key("stream"), "*", {{"event", "login"}, {"user", "u1"}});
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_NE(id->find('-'), std::string::npos);

  // Stream ids must grow. This one has a far larger millisecond part than the id just generated
  // from the clock, so the server accepts it and returns it as given.
  auto fixed = store_->StreamAdd(ctx_, Key("stream"), "99999999999999-1", {{"k", "v"}});
  ASSERT_TRUE(fixed) << fixed.error().Text();
  EXPECT_EQ(*fixed, "99999999999999-1");

  auto older = store_->StreamAdd(ctx_, Key("stream"), "1-1", {{"k", "v"}});
  EXPECT_FALSE(older);  // an id below the last one is the server's error

  auto entries = client_->Do(ctx_, {"XRANGE", Key("stream"), "-", "+"});
  ASSERT_TRUE(entries);
  // Two entries, not three: the refused add left nothing behind.
  ASSERT_EQ(entries->elements.size(), 2u);
  // XRANGE gives each entry as a pair of its id and a flat list of alternating fields and values.
  // The first entry's two pairs therefore make four elements, with the values at 1 and 3.
  const auto& fields = entries->elements[0].elements[1].elements;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].str, "event");
  EXPECT_EQ(fields[1].str, "login");
  EXPECT_EQ(fields[3].str, "u1");
}

// On a cluster the keys of one DeleteItems call may live on several nodes.
TEST(KeyStoreOnCluster, DeleteItemsAcrossSlots) {
  KV_REQUIRE_ENV(addrs, "KV_TEST_REDIS_CLUSTER_ADDRS");
  redis::ClusterOptions opts;
  // Takes the first address of a comma-separated list. Without a comma find returns npos, and
  // substr then keeps the whole text.
  opts.addrs = {addrs.substr(0, addrs.find(','))};
  auto client = redis::NewClusterClient(opts);
  ASSERT_TRUE(client);
  KeyStore store(std::shared_ptr<redis::Client>(std::move(*client)));
  auto ctx = Context::Background();
  std::vector<std::string> keys;
  // The names have no braces, so the cluster hashes each whole name and the keys spread over
  // different slots.
  for (int i = 0; i < 12; ++i) keys.push_back("kv-keystore-test:cluster:" + std::to_string(i));
  // The expiry removes the keys by itself if the test stops before deleting them. Each value
  // equals its key, so a read from the wrong key would show.
  for (const auto& k : keys) ASSERT_TRUE(store.SetItemWithExpiry(ctx, k, milliseconds(60'000), k));
  EXPECT_EQ(*store.GetItem(ctx, keys[7]), keys[7]);
  keys.push_back("kv-keystore-test:cluster:missing");
  auto removed = store.DeleteItems(ctx, keys);
  ASSERT_TRUE(removed) << removed.error().Text();
  // Thirteen keys were named and twelve existed; the counts of the separate nodes must add up to
  // one total.
  EXPECT_EQ(*removed, 12);
  EXPECT_EQ(*store.GetItem(ctx, keys[7]), "");
}

// The exact command of each operation, as a server receives it.
TEST(KeyStoreCommands, SendsThePartsCommands) {
  // Canned replies in the Redis wire format: a simple string for SET, a nil bulk string for GET, a
  // three-byte bulk string for XADD, and the integer 1 for everything else (DEL, INCRBY, EXPIRE,
  // SETNX and EVAL).
  redis::testing::FakeServer server([](const redis::Args& cmd) -> std::optional<std::string> {
    const std::string& name = cmd[0];
    if (name == "SET") return "+OK\r\n";
    if (name == "GET") return "$-1\r\n";
    if (name == "XADD") return "$3\r\n1-1\r\n";
    return ":1\r\n";
  });
  auto client = redis::NewClient(server.addr(), redis::ClientOptions{});
  ASSERT_TRUE(client);
  KeyStore store(std::shared_ptr<redis::Client>(std::move(*client)));
  auto ctx = Context::Background();

  // The order of these calls is the order of the list below. Fifteen calls make fourteen commands,
  // because the empty DeleteItems sends none.
  ASSERT_TRUE(store.DeleteItem(ctx, "a"));
  ASSERT_TRUE(store.DeleteItems(ctx, {}));
  ASSERT_TRUE(store.DeleteItems(ctx, {"a", "b"}));
  ASSERT_TRUE(store.GetItem(ctx, "a"));
  ASSERT_TRUE(store.IncrementBy(ctx, "n", -3));
  ASSERT_TRUE(store.SetExpiry(ctx, "a", milliseconds(90'500)));
  ASSERT_TRUE(store.SetExpiry(ctx, "a", milliseconds(200)));
  ASSERT_TRUE(store.SetItem(ctx, "a", "v"));
  ASSERT_TRUE(store.SetItemWithExpiry(ctx, "a", milliseconds(60'000), "v"));
  ASSERT_TRUE(store.SetItemWithExpiry(ctx, "a", milliseconds(1'500), "v"));
  ASSERT_TRUE(store.SetItemWithExpiryNX(ctx, "a", milliseconds(5'000), "v"));
  ASSERT_TRUE(store.SetItemWithExpiryNX(ctx, "a", milliseconds(250), "v"));
  ASSERT_TRUE(store.SetItemWithExpiryNX(ctx, "a", milliseconds(0), "v"));
  ASSERT_TRUE(store.StreamAdd(ctx, "s", "*", {{"f1", "v1"}, {"f2", "v2"}}));
  ASSERT_TRUE(store.Eval(ctx, "return 1", {"a", "b"}, {"x"}));

  // The durations show the choice of unit: 90,500 ms is cut to EXPIRE 90, 60,000 ms becomes EX 60,
  // and 1,500 ms is not a whole number of seconds and goes as PX 1500. In EVAL the "2" tells the
  // server that "a" and "b" are keys and "x" an argument.
  const std::vector<redis::Args> want = {
      {"DEL", "a"},
      {"DEL", "a", "b"},  // none for the empty list
      {"GET", "a"},
      {"INCRBY", "n", "-3"},
      {"EXPIRE", "a", "90"},
      {"EXPIRE", "a", "1"},  // not 0, which would delete the key
      {"SET", "a", "v"},
      {"SET", "a", "v", "EX", "60"},
      {"SET", "a", "v", "PX", "1500"},
      {"SET", "a", "v", "EX", "5", "NX"},
      {"SET", "a", "v", "PX", "250", "NX"},
      {"SETNX", "a", "v"},
      {"XADD", "s", "*", "f1", "v1", "f2", "v2"},
      {"EVAL", "return 1", "2", "a", "b", "x"},
  };
  // Compares the whole list, so a missing, extra or reordered command fails too.
  EXPECT_EQ(server.Received(), want);
}

}  // namespace
}  // namespace kolvarine::keystore
