/*
 * Checks, through the full wiring, that the rate limiter is switched on only when it is enabled
 * and the mode is production.
 */
#include "internal/server/api/services.h"

#include <gtest/gtest.h>

#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::api {
namespace {

TEST(NewServicesTest, RateLimitingNeedsTheSwitchAndProduction) {
  struct Case {
    bool enabled;
    std::string node_env;
    bool want;
  } cases[] = {
      {true, "production", true},
      {true, "development", false},
      {false, "production", false},
  };
  auto redis = redis::NewClient("127.0.0.1:1", {});  // never dialled here
  ASSERT_TRUE(redis) << redis.error().Text();
  std::shared_ptr<redis::Client> client = std::move(*redis);
  for (const auto& c : cases) {
    auto cfg = std::make_shared<config::Config>();
    cfg->RATE_LIMIT_ENABLED = c.enabled;
    cfg->NODE_ENV = c.node_env;
    // Set by hand, since this configuration is filled in directly.
    cfg->IsProductionMode = c.node_env == "production";
    // With no database, key management is null and the wiring still succeeds.
    ServiceDeps deps{logutil::Default(), cfg, nullptr, client, nullptr, nullptr, nullptr};
    auto wired = NewServices(context::Context::Background(), deps);
    ASSERT_TRUE(wired.has_value()) << wired.error().Text();
    // The limiter exists in all three cases; only enabled() tells them apart.
    ASSERT_NE(wired->services->Platform.RateLimit, nullptr);
    EXPECT_EQ(wired->services->Platform.RateLimit->enabled(), c.want) << c.node_env;
    wired->cleanup();
  }
}

}  // namespace
}  // namespace kolvarine::api
