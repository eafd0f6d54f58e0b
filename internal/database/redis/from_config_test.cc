#include "internal/database/redis/from_config.h"

#include <gtest/gtest.h>

namespace kolvarine::redis {
namespace {

TEST(ParseURL, ReadsAddressCredentialsDatabaseAndTLS) {
  auto u = ParseURL("rediss://alice:p%40ss@cache.example:6380/3");
  ASSERT_TRUE(u) << u.error().Text();
  EXPECT_EQ(u->addr, "cache.example:6380");
  EXPECT_EQ(u->client.conn.username, "alice");
  EXPECT_EQ(u->client.conn.password.Reveal(), "p@ss");
  EXPECT_EQ(u->client.conn.db, 3);
  EXPECT_TRUE(u->client.conn.tls.enabled);
  EXPECT_EQ(u->client.retry.max_retries, 3);

  auto plain = ParseURL("redis://:secret@127.0.0.1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->addr, "127.0.0.1:6379");
  EXPECT_EQ(plain->client.conn.username, "");
  EXPECT_EQ(plain->client.conn.password.Reveal(), "secret");
  EXPECT_EQ(plain->client.conn.db, 0);
  EXPECT_FALSE(plain->client.conn.tls.enabled);

  auto v6 = ParseURL("redis://[::1]:7000/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->addr, "[::1]:7000");
}

TEST(ParseURL, RefusesBadURLsWithoutRepeatingThem) {
  for (const char* bad :
       {"http://u:hunter2@h:1", "redis://u:hunter2@h:99999", "redis://u:hunter2@h:1/x",
        "redis://u:hunter2@h:1/-1", "redis://", "not a url hunter2", "redis://u:hunter2@h:abc"}) {
    auto u = ParseURL(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().Text().find("hunter2"), std::string::npos) << u.error().Text();
  }
}

TEST(NewClientFromEnvConfig, PicksTheFirstFormThatIsSet) {
  config::Config cfg;
  auto none = NewClientFromEnvConfig(cfg);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(),
            "no Redis configuration found: set REDIS_URL, REDIS_CLUSTER_HOSTS, or "
            "REDIS_SENTINEL_HOSTS");

  cfg.REDIS_URL = "ftp://x";
  auto bad = NewClientFromEnvConfig(cfg);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("parsing REDIS_URL: ")) << bad.error().Text();

  cfg.REDIS_URL.clear();
  cfg.ParsedRedisClusterHosts = {{"127.0.0.1", 1}};
  cfg.ParsedRedisSentinelHosts = {{"127.0.0.1", 2}};
  EXPECT_TRUE(NewClientFromEnvConfig(cfg));
  cfg.ParsedRedisClusterHosts.clear();
  EXPECT_TRUE(NewClientFromEnvConfig(cfg));
}

}  // namespace
}  // namespace kolvarine::redis
