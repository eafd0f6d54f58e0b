#include "internal/server/api/services.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) {
    auto cfg = std::make_shared<config::Config>();
    cfg->RATE_LIMIT_ENABLED = c.enabled;
    cfg->NODE_ENV = c.node_env;
    cfg->IsProductionMode = c.node_env == "production";
    ServiceDeps deps{logutil::Default(), cfg, nullptr, nullptr, nullptr, nullptr, nullptr};
    auto wired = NewServices(context::Context::Background(), deps);
    ASSERT_TRUE(wired.has_value()) << wired.error().Text();
    EXPECT_EQ(wired->services->Platform.RateLimitEnabled, c.want) << c.node_env;
    wired->cleanup();
  }
}

}  // namespace
}  // namespace kolvarine::api
