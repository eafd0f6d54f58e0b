#ifndef KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_PGTEST_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_PGTEST_H_

// For tests: a database of their own on the test server, made fresh and dropped
// afterwards, optionally holding the platform's shared schema (the files of
// testdata/schema/, loaded in file-name order).
//
//   KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
//   auto db = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
//   ASSERT_TRUE(db.has_value()) << db.error().Text();
//   auto pool = (*db)->NewPool();          // a pg::Pool on the new database
//   auto handle = (*db)->NewDB();          // or a whole pg::DB (no replicas)

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pool.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pgtest {

class TestDatabase {
 public:
  // Creates the database through `admin_uri` (KV_TEST_PG_URL) and, when asked,
  // loads the shared schema into it.
  static errutil::Result<std::unique_ptr<TestDatabase>> Create(std::string_view admin_uri,
                                                               bool load_schema = false);
  // Drops the database; connections still open to it are ended.
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  // A connection URI of the new database (same server and user as `admin_uri`).
  const std::string& uri() const { return uri_; }
  const std::string& name() const { return name_; }
  // A pool on the database (at most `max_conns` connections).
  std::unique_ptr<pg::Pool> NewPool(int max_conns = 10) const;
  // A database handle whose primary is the new database, without replicas.
  std::unique_ptr<pg::DB> NewDB() const;
  // Runs an SQL script (several statements) on the database.
  errutil::Status Exec(std::string_view sql) const;

 private:
  TestDatabase(std::string admin_uri, std::string name, std::string uri)
      : admin_uri_(std::move(admin_uri)), name_(std::move(name)), uri_(std::move(uri)) {}
  std::string admin_uri_, name_, uri_;
};

// `uri` with its database name replaced by `database`.
std::string WithDatabase(std::string_view uri, std::string_view database);

// `bytes` in standard, padded base64, as DB_ROOT_CERT takes a certificate.
std::string Base64(std::string_view bytes);

// The folder testdata/schema in the source tree.
std::string SchemaDir();
// The .sql files of SchemaDir() in file-name order.
std::vector<std::string> SchemaFiles();

}  // namespace kolvarine::pgtest

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_PGTEST_H_
