#include "internal/database/redis/open.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "internal/testutil/testenv.h"

namespace kolvarine::redis {
namespace {

class CaptureHandler final : public logutil::Handler {
 public:
  bool Enabled(const context::Context&, logutil::Level) const override { return true; }
  void Handle(const context::Context&, const logutil::Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
  }
  std::shared_ptr<logutil::Handler> WithAttrs(std::vector<logutil::Attr>) const override {
    return nullptr;
  }
  std::shared_ptr<logutil::Handler> WithGroup(std::string) const override { return nullptr; }
  std::vector<logutil::Record> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<logutil::Record> records_;
};

TEST(Open, LogsAFailureWithTheErrorButNeverThePassword) {
  struct Case {
    std::string url;
    std::string error;
  };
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
    EXPECT_EQ(client.error().Text(), c.error);
    auto records = handler->records();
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
  EXPECT_EQ(*AsString((*client)->Do(ctx, {"PING"})), "PONG");
  CloseAtShutdown(ctx, **client);
  EXPECT_FALSE((*client)->Do(ctx, {"PING"}));
}

}  // namespace
}  // namespace kolvarine::redis
