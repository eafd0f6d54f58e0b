#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SMTEST_FIXTURE_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SMTEST_FIXTURE_H_

// For the secret-manager tests: a fresh database with the platform schema and the
// fixture of testdata/secretmanager (fixture.sql tells its projects, folders and
// imports). SecretsTest adds key management and the fixture's secrets
// (secrets.json, written encrypted by the seeding tool's writer, then
// after-secrets.sql: reminders and rotation links).
//
//   class FindTest : public smtest::SecretsTest {};
//   TEST_F(FindTest, X) { ... db_->Replica() ... kms_->CreateCipherPairWithProjectDataKey ... }
//
// Without KV_TEST_PG_URL the tests are skipped (failed under CI=true).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/kms/service.h"

namespace kolvarine::smtest {

// The fixture's ids (fixture.sql).
inline uuid::UUID Id(std::string_view text) { return *uuid::UUID::Parse(text); }
inline const uuid::UUID kOrgOne = Id("a0000000-0000-4000-8000-000000000001");
inline const uuid::UUID kOrgTwo = Id("a0000000-0000-4000-8000-000000000002");
inline const uuid::UUID kAlice = Id("b0000000-0000-4000-8000-000000000001");
inline const uuid::UUID kBob = Id("b0000000-0000-4000-8000-000000000002");
inline const uuid::UUID kDev = Id("e0000000-0000-4000-8000-000000000001");
inline const uuid::UUID kProd = Id("e0000000-0000-4000-8000-000000000002");
inline const uuid::UUID kOld = Id("e0000000-0000-4000-8000-000000000003");
inline const uuid::UUID kTwoDev = Id("e0000000-0000-4000-8000-000000000004");
// Folders, by environment and path.
inline const uuid::UUID kDevRoot = Id("f0000000-0000-4000-8000-000000000001");
inline const uuid::UUID kDevApp = Id("f0000000-0000-4000-8000-000000000002");
inline const uuid::UUID kDevAppApi = Id("f0000000-0000-4000-8000-000000000003");
inline const uuid::UUID kDevShared = Id("f0000000-0000-4000-8000-000000000004");
inline const uuid::UUID kDevLoopA = Id("f0000000-0000-4000-8000-000000000005");
inline const uuid::UUID kDevLoopB = Id("f0000000-0000-4000-8000-000000000006");
inline const uuid::UUID kDevReserved = Id("f0000000-0000-4000-8000-000000000008");
inline const uuid::UUID kProdRoot = Id("f0000000-0000-4000-8000-000000000011");
inline const uuid::UUID kProdApp = Id("f0000000-0000-4000-8000-000000000012");
inline const uuid::UUID kOldRoot = Id("f0000000-0000-4000-8000-000000000021");
inline const uuid::UUID kOldStale = Id("f0000000-0000-4000-8000-000000000022");
inline const uuid::UUID kTwoDevRoot = Id("f0000000-0000-4000-8000-000000000031");
inline const uuid::UUID kTwoDevApp = Id("f0000000-0000-4000-8000-000000000032");
// Imports c..01 to c..12.
inline uuid::UUID ImportId(int n) {
  return Id("c0000000-0000-4000-8000-0000000000" + std::string(n < 10 ? "0" : "") +
            std::to_string(n));
}

// The folder "testdata/secretmanager" in the source tree.
std::string FixtureDir();

class FixtureTest : public ::testing::Test {
 protected:
  FixtureTest();
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<pgtest::TestDatabase> test_db_;
  std::unique_ptr<pg::DB> db_;
  logutil::Logger logger_;
};

class SecretsTest : public FixtureTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<kms::Service> kms_;
};

}  // namespace kolvarine::smtest

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SMTEST_FIXTURE_H_
