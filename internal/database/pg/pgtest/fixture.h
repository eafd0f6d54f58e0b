#ifndef KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_FIXTURE_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_FIXTURE_H_

// A test fixture whose every test gets a fresh database of its own (`db_`) on the
// test server, dropped with the fixture. Without KV_TEST_PG_URL the test is
// skipped (failed under CI=true). A fixture that does more in SetUp calls this
// one first and stops there when `db_` is null:
//
//   void SetUp() override {
//     pgtest::DatabaseTest::SetUp();
//     if (db_ == nullptr) return;
//     pool_ = db_->NewPool();
//   }

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::pgtest {

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
    admin_ = admin;
    auto db = TestDatabase::Create(admin_);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
  }

  // The server's admin URI (KV_TEST_PG_URL) the database was made through.
  std::string admin_;
  std::unique_ptr<TestDatabase> db_;
};

}  // namespace kolvarine::pgtest

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_FIXTURE_H_
