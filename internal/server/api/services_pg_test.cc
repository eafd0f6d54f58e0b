#include <gtest/gtest.h>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/services.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/environment/service.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/secretimport/service.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::api {
namespace {

std::shared_ptr<config::Config> ConfigWithKey(std::string key) {
  auto cfg = std::make_shared<config::Config>();
  cfg->ENCRYPTION_KEY = std::move(key);
  return cfg;
}

// Key management is built and started by the wiring, before any route exists; its
// failure is the wiring's, with the step named.
TEST(NewServicesWithDatabaseTest, StartsKeyManagementOrNamesTheFailedStep) {
  KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
  auto with_schema = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
  ASSERT_TRUE(with_schema.has_value()) << with_schema.error().Text();
  auto without_schema = pgtest::TestDatabase::Create(admin, /*load_schema=*/false);
  ASSERT_TRUE(without_schema.has_value()) << without_schema.error().Text();
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo));

  auto db = (*with_schema)->NewDB();
  ServiceDeps deps{logger,   ConfigWithKey("0123456789abcdef0123456789abcdef"),
                   db.get(), nullptr,
                   nullptr,  nullptr,
                   nullptr};
  auto wired = NewServices(context::Context::Background(), deps);
  ASSERT_TRUE(wired.has_value()) << wired.error().Text();
  EXPECT_NE(wired->services->Platform.KMS, nullptr);
  EXPECT_NE(wired->services->Platform.Project, nullptr);
  const SecretManagerServices& sm = wired->services->SecretManager;
  EXPECT_TRUE(sm.SecretFolder && sm.SecretImport && sm.Environment && sm.Secret);
  wired->cleanup();

  auto bare = (*without_schema)->NewDB();
  deps.DB = bare.get();
  auto failed = NewServices(context::Context::Background(), deps);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text().rfind("platform services: kms start: ", 0), 0u)
      << failed.error().Text();
  db->Close();
  bare->Close();
}

}  // namespace
}  // namespace kolvarine::api
