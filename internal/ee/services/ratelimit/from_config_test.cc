/*
 * Builds the service from configurations filled in by hand and checks that it is on only with both
 * the setting and production mode.
 */
#include "internal/ee/services/ratelimit/from_config.h"

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::ratelimit {
namespace {

TEST(NewServiceFromConfig, OnOnlyWhenEnabledInProduction) {
  struct Case {
    bool enabled;
    std::string node_env;
    bool want;
  } cases[] = {
      {true, "production", true},
      {true, "development", false},
      {true, "test", false},
      {false, "production", false},
  };
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo));
  auto client = redis::NewClient("127.0.0.1:1", {});  // never dialled here
  ASSERT_TRUE(client) << client.error().Text();
  std::shared_ptr<redis::Client> shared = std::move(*client);
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.RATE_LIMIT_ENABLED = c.enabled;
    cfg.NODE_ENV = c.node_env;
    // NewServiceFromConfig reads this flag and not NODE_ENV, so the test derives it here; setting
    // NODE_ENV alone would not switch the mode.
    cfg.IsProductionMode = c.node_env == "production";
    auto service = NewServiceFromConfig(logger, cfg, shared);
    EXPECT_EQ(service->enabled(), c.want) << c.node_env;
    // A service that is off has no counter at all, so a caller has to check the pointer before
    // using it.
    EXPECT_EQ(service->counter() != nullptr, c.want) << c.node_env;
  }
}

}  // namespace
}  // namespace kolvarine::ratelimit
