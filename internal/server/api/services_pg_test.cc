/*
 * Exercises the wiring against a real PostgreSQL and, in the second test, a real Redis, both
 * reached through environment variables. The first test checks that key management starts on a
 * database with the schema and that its failure on an empty one names the step. The second sends
 * an audit event through the queue and reads the stored row back. Both run the wiring's clean-up
 * before closing the handles they opened, as NewServices borrows those.
 */
#include <gtest/gtest.h>

#include <thread>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/keystore/keystore.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/queue/keys.h"
#include "internal/queue/service.h"
#include "internal/server/api/services.h"
#include "internal/services/auditlog/service.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/environment/service.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/secretimport/service.h"
#include "internal/testutil/eventually.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::api {
namespace {

// Sets only the encryption key; the other settings keep their defaults.
std::shared_ptr<config::Config> ConfigWithKey(std::string key) {
  auto cfg = std::make_shared<config::Config>();
  cfg->ENCRYPTION_KEY = std::move(key);
  return cfg;
}

// Key management is built and started by the wiring, before any route exists; its
// failure is the wiring's, with the step named.
TEST(NewServicesWithDatabaseTest, StartsKeyManagementOrNamesTheFailedStep) {
  KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
  // Two databases that differ only in the schema: the first lets key management start, the second
  // makes it fail.
  auto with_schema = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
  ASSERT_TRUE(with_schema.has_value()) << with_schema.error().Text();
  auto without_schema = pgtest::TestDatabase::Create(admin, /*load_schema=*/false);
  ASSERT_TRUE(without_schema.has_value()) << without_schema.error().Text();
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo));

  auto db = (*with_schema)->NewDB();
  // The initialisers are positional, in the order Logger, Config, DB, Redis, Hsm, KeyStore, Queue.
  // The last four are null here, so the authenticator stays absent, and the checks below cover
  // only services that need a database and configuration.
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
  EXPECT_NE(wired->services->Platform.Permission, nullptr);
  EXPECT_NE(wired->services->Platform.AssumePrivilege, nullptr);
  // Runs while the database is still open; the handles themselves are closed at the end of the
  // test.
  wired->cleanup();

  // Only the database changes, so the second outcome can be put down to the missing schema.
  auto bare = (*without_schema)->NewDB();
  deps.DB = bare.get();
  auto failed = NewServices(context::Context::Background(), deps);
  ASSERT_FALSE(failed.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; the cause after
  // it is left open.
  EXPECT_EQ(failed.error().Text().rfind("platform services: kms start: ", 0), 0u)
      << failed.error().Text();
  db->Close();
  bare->Close();
}

// The audit service queues an event; the handler the wiring registered stores it,
// with the organisation and name of the project the event names.
TEST(NewServicesWithDatabaseTest, AuditEventsReachTheirTableThroughTheQueue) {
  KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
  KV_REQUIRE_ENV(redis_addr, "KV_TEST_REDIS_ADDR");
  auto testdb = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
  ASSERT_TRUE(testdb.has_value()) << testdb.error().Text();
  // The column name is quoted because PostgreSQL folds unquoted identifiers to lower case and
  // would look for orgid.
  ASSERT_TRUE((*testdb)->Exec(R"(
    INSERT INTO organizations (id, name) VALUES ('6f1e3c7a-0c4b-4f0e-9a53-1d2b3c4d5e6f', 'Acme');
    INSERT INTO projects (id, name, slug, "orgId")
      VALUES ('proj-1', 'Payments', 'payments', '6f1e3c7a-0c4b-4f0e-9a53-1d2b3c4d5e6f');)"));
  auto client = redis::NewClient(redis_addr, redis::ClientOptions{});
  ASSERT_TRUE(client.has_value()) << client.error().Text();
  std::shared_ptr<redis::Client> redis = std::move(*client);
  // A random prefix keeps this run's queue keys apart from those of other runs on the same Redis.
  const std::string prefix = "kv-wiring-test:" + uuid::UUID::NewRandom().String();
  const auto ctx = context::Context::Background();
  // The queue has to exist before NewServices, which registers the audit handler on it; the worker
  // starts only after that.
  auto queue = queue::NewService(ctx, logutil::Default(), redis, {.KeyPrefix = prefix});
  auto db = (*testdb)->NewDB();
  ServiceDeps deps{logutil::Default(),
                   ConfigWithKey("0123456789abcdef0123456789abcdef"),
                   db.get(),
                   redis,
                   nullptr,
                   std::make_shared<keystore::KeyStore>(redis),
                   queue};
  auto wired = NewServices(ctx, deps);
  ASSERT_TRUE(wired.has_value()) << wired.error().Text();
  auto audit = wired->services->Platform.AuditLog;
  ASSERT_NE(audit, nullptr);

  auto [run, stop] = context::WithCancel(ctx);
  // The thread gets its own copy of the run context; stop() cancels that context so that the
  // worker can end.
  std::thread worker([&, run = run] { (void)queue->Start(run, {.Concurrency = 10}); });
  auto event = std::make_shared<auditlog::GetSecretsEventMetadata>();
  event->numberOfSecrets = 3;
  auditlog::CreateAuditLogDTO dto;
  dto.event.metadata = event;
  dto.actor = {.type = "service",
               .service = auditlog::ServiceActorMetadata{.serviceId = "st-1", .name = "ci"}};
  // The event names just the project. The organisation and project name checked below must
  // therefore come from the inserted project row.
  dto.projectId = "proj-1";
  ASSERT_TRUE(audit->CreateAuditLog(ctx, dto));

  std::optional<pg::Row> row;
  // The event is stored on the worker thread, so the row appears some time after CreateAuditLog
  // returns. A failed query and an empty table both leave `row` unset, and the query is tried
  // again.
  testutil::Eventually([&] {
    auto found = db->Primary().QueryRow(
        ctx, R"(SELECT "orgId", "projectName", "eventType" FROM audit_logs)");
    if (found) row = *found;
    return row.has_value();
  });
  // Cancel first, then join: the worker runs until its context ends.
  stop();
  worker.join();
  ASSERT_TRUE(row.has_value()) << "no audit row was written";
  EXPECT_EQ(row->Get<uuid::UUID>("orgId")->String(), "6f1e3c7a-0c4b-4f0e-9a53-1d2b3c4d5e6f");
  EXPECT_EQ(*row->Get<std::string>("projectName"), "Payments");
  // The test never sets this name itself; it follows from the metadata type given to the event.
  EXPECT_EQ(*row->Get<std::string>("eventType"), "get-secrets");

  // The services are cleaned up before the queue, Redis and the database are closed.
  wired->cleanup();
  (void)queue->Close();
  // Rebuilds the key names from the same prefix, so that the default queue's stream is deleted and
  // does not stay behind in Redis.
  queue::Keys keys(prefix);
  (void)redis->Do(ctx, {"DEL", keys.Stream(queue::kDefaultQueue)});
  db->Close();
}

}  // namespace
}  // namespace kolvarine::api
