/*
 * Checks Open and CloseAtShutdown from configuration to live commands. The failure test needs no
 * server and reads the log records back through CaptureHandler. The others take their servers from
 * KV_TEST_ variables and tell what Open built by how that client answers.
 */
#include "internal/database/redis/open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/testutil/testenv.h"

namespace kolvarine::redis {
namespace {

// A record as kept: its message and values in memory of its own, since those of
// the record handed over may live in the caller's memory.
struct KeptRecord {
  logutil::Level level;
  std::string message;
  std::vector<logutil::Attr> attrs;
};

// Collects records for a test that keeps its own shared_ptr next to the one given to the Logger.
// Handle and records() both lock mu_, and records() returns a copy, so later logging does not
// change what a test is looking at.
class CaptureHandler final : public logutil::Handler {
 public:
  bool Enabled(const context::Context&, logutil::Level) const override { return true; }
  void Handle(const context::Context&, const logutil::Record& r) override {
    KeptRecord kept{r.level, std::string(r.message), {}};
    for (const logutil::Attr& a : r.attrs) {
      // A default storage_ptr selects the default memory resource, so the deep copy does not stay
      // in the one the record's value uses.
      kept.attrs.emplace_back(a.key, boost::json::value(a.value, boost::json::storage_ptr()));
    }
    std::lock_guard lock(mu_);
    records_.push_back(std::move(kept));
  }
  // Returning null here and in WithGroup is enough only while no test derives a logger from this
  // handler.
  std::shared_ptr<logutil::Handler> WithAttrs(std::vector<logutil::Attr>) const override {
    return nullptr;
  }
  std::shared_ptr<logutil::Handler> WithGroup(std::string) const override { return nullptr; }
  std::vector<KeptRecord> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<KeptRecord> records_;
};

TEST(Open, LogsAFailureWithTheErrorButNeverThePassword) {
  struct Case {
    std::string url;
    std::string error;
  };
  // Port 99999 is above the TCP limit of 65535, so the first URL is refused while it is parsed.
  for (const Case& c :
       {Case{"redis://u:hunter2@h:99999", "parsing REDIS_URL: redis: invalid port in URL"},
        Case{"",
             "no Redis configuration found: set REDIS_URL, REDIS_CLUSTER_HOSTS, or "
             "REDIS_SENTINEL_HOSTS"}}) {
    auto handler = std::make_shared<CaptureHandler>();
    config::Config cfg;
    cfg.REDIS_URL = c.url;
    auto client = Open(cfg, logutil::Logger(handler));
    ASSERT_FALSE(client);
    // The whole text is compared, so a password anywhere in the error would fail the test.
    EXPECT_EQ(client.error().Text(), c.error);
    auto records = handler->records();
    // Exactly one record with exactly one attribute is required, which leaves no further place
    // where the password could be logged unnoticed.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logutil::Level::kError);
    EXPECT_EQ(records[0].message, "failed to initialize redis");
    ASSERT_EQ(records[0].attrs.size(), 1u);
    EXPECT_EQ(records[0].attrs[0].key, "error");
    EXPECT_EQ(records[0].attrs[0].value.as_string(), c.error);
  }
}

TEST(Open, OpensTheConfiguredServerAndClosesIt) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
  auto handler = std::make_shared<CaptureHandler>();
  config::Config cfg;
  cfg.REDIS_URL = "redis://" + addr + "/2";
  auto client = Open(cfg, logutil::Logger(handler));
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_TRUE(handler->records().empty());
  auto ctx = context::Context::Background();
  // The first contact with the server: a successful Open shows only that the configuration was
  // accepted.
  EXPECT_EQ(*AsString((*client)->Do(ctx, {"PING"})), "PONG");
  CloseAtShutdown(ctx, **client);
  // The shared_ptr keeps the closed client alive, so this call is valid and has to fail.
  EXPECT_FALSE((*client)->Do(ctx, {"PING"}));
}

// Turns "h1:7000,h2:7001" into {h1, 7000} and {h2, 7001}; an empty list gives no hosts. Each entry
// must end in a numeric port, because std::stoll throws when it finds no number.
std::vector<config::RedisHostPort> Hosts(const std::string& list) {
  std::vector<config::RedisHostPort> out;
  size_t start = 0;
  while (start < list.size()) {
    // For the last entry find returns npos, which min turns into the list's size; start then
    // passes the end and the loop stops.
    size_t comma = std::min(list.find(',', start), list.size());
    std::string entry = list.substr(start, comma - start);
    // Splitting at the last colon leaves colons within the host untouched.
    size_t colon = entry.rfind(':');
    out.push_back({entry.substr(0, colon), std::stoll(entry.substr(colon + 1))});
    start = comma + 1;
  }
  return out;
}

// The first form set wins: a cluster client answers CLUSTER MYID, the master
// found through the sentinels (not in cluster mode) refuses it.
TEST(Open, ConnectsTheFirstConfiguredForm) {
  KV_REQUIRE_ENV(cluster, "KV_TEST_REDIS_CLUSTER_ADDRS");
  KV_REQUIRE_ENV(sentinels, "KV_TEST_REDIS_SENTINEL_ADDRS");
  KV_REQUIRE_ENV(master, "KV_TEST_REDIS_SENTINEL_MASTER");
  auto logger = logutil::Logger(std::make_shared<CaptureHandler>());
  auto ctx = context::Context::Background();
  config::Config cfg;
  cfg.REDIS_SENTINEL_MASTER_NAME = master;
  // Both forms are set together, so that the CLUSTER MYID answer shows which one Open preferred.
  cfg.ParsedRedisClusterHosts = Hosts(cluster);
  cfg.ParsedRedisSentinelHosts = Hosts(sentinels);
  auto clustered = Open(cfg, logger);
  ASSERT_TRUE(clustered) << clustered.error().Text();
  EXPECT_TRUE((*clustered)->Do(ctx, {"CLUSTER", "MYID"}));

  cfg.ParsedRedisClusterHosts.clear();
  auto failover = Open(cfg, logger);
  ASSERT_TRUE(failover) << failover.error().Text();
  // Any error satisfies this, an unreachable server included; the ROLE loop below is what proves
  // that a master was reached.
  EXPECT_FALSE((*failover)->Do(ctx, {"CLUSTER", "MYID"}));
  // The sentinel set may be half-way through the failover of another test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool master_found = false;
  while (!master_found && std::chrono::steady_clock::now() < deadline) {
    auto role = (*failover)->Do(ctx, {"ROLE"});
    // ROLE answers an array that starts with the role's name. An error or an empty reply counts as
    // not found yet and is tried again after 100 ms.
    master_found = role && !role->elements.empty() && role->elements[0].str == "master";
    if (!master_found) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(master_found);
}

// rediss:// with the ACL user: TLS against the roots OpenSSL is pointed at,
// then AUTH with the URL's credentials.
TEST(Open, ConnectsOverTLSWithTheURLsCredentials) {
  KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_TLS_ADDR");
  KV_REQUIRE_ENV(ca, "KV_TEST_REDIS_TLS_CA");
  KV_REQUIRE_ENV(user, "KV_TEST_REDIS_ACL_USER");
  KV_REQUIRE_ENV(password, "KV_TEST_REDIS_ACL_PASSWORD");
  ASSERT_EQ(setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
  config::Config cfg;
  // The credentials go in unescaped, so they must not contain characters that are reserved in a
  // URL.
  cfg.REDIS_URL = "rediss://" + user + ":" + password + "@" + addr;
  auto client = Open(cfg, logutil::Logger(std::make_shared<CaptureHandler>()));
  // Unset before the assertion, which would return early and leave the variable to later tests.
  // The first command dials only after this, so the roots must have been read within Open.
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(client) << client.error().Text();
  auto who = AsString((*client)->Do(context::Context::Background(), {"ACL", "WHOAMI"}));
  ASSERT_TRUE(who) << who.error().Text();
  // WHOAMI names the user the connection is authenticated as, so a connection left on the default
  // user would not match.
  EXPECT_EQ(*who, user);
}

}  // namespace
}  // namespace kolvarine::redis
