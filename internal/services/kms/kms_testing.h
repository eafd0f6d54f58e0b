/*
 * Builds the surroundings of a key-management test from the database upwards. KmsDbTest::SetUp
 * creates the database, opens a handle and makes sure the tables exist; the row helpers and the
 * services then work through that handle. A service from NewKms is not started, and Start has to
 * run before its keys can be used, while StartedKms does both. ServiceTestPeer takes such a
 * service and calls its inner steps directly: NewMaterial gives the blob that CreateKey stores,
 * and Material and Decrypt read it back by key id.
 */
#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_KMS_TESTING_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_KMS_TESTING_H_

// Shared by the key-management tests that run against PostgreSQL: a fresh
// database with the platform schema, services over it, fakes of the HSM and the
// external providers, and a way into the service's internal steps.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/service.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::kms {

// Holds no state and adds no checks: each call goes straight to the service's method, so tests see
// its results and errors unchanged.
struct ServiceTestPeer {
  static cipher::SecretBytes RootKey(const Service& s) { return s.getRootKey(); }
  // The result is already wrapped under the root key, the form CreateKey expects.
  static errutil::Result<cipher::Bytes> NewMaterial(Service& s) {
    return s.generateEncryptedKeyMaterial();
  }
  // The caller picks `q`, usually an open transaction, and decides whether the rows are committed.
  static errutil::Result<uuid::UUID> CreateKey(Service& s, pg::Querier& q,
                                               std::span<const uint8_t> material,
                                               const uuid::UUID& org) {
    return s.createKmsKeyWithInternal(context::Context::Background(), q, material, org);
  }
  // Takes the overload that reads through the replica handle, so the key must be committed first.
  static errutil::Result<cipher::SecretBytes> Material(Service& s, const uuid::UUID& key) {
    return s.decryptInternalKmsKey(context::Context::Background(), key);
  }
  static errutil::Result<cipher::SecretBytes> Decrypt(Service& s, std::span<const uint8_t> blob,
                                                      int depth, const uuid::UUID& key) {
    return s.decryptWithKmsKey(context::Context::Background(), blob, depth, key);
  }
};

namespace testing {

inline cipher::Bytes ToBytes(std::string_view s) { return cipher::Bytes(s.begin(), s.end()); }

// 32 characters: taken byte for byte outside FIPS mode.
inline constexpr std::string_view kEncryptionKey = "0123456789abcdef0123456789abcdef";

// An HSM that wraps with a key of its own, so its blobs are told apart from
// software ones.
class FakeHsm final : public HsmService {
 public:
  // `active` changes just the answer of IsActive; the other methods work either way.
  explicit FakeHsm(bool active = true) : active_(active) {}
  errutil::Result<cipher::SecretBytes> Decrypt(std::span<const uint8_t> blob) override {
    return cipher::SymmetricDecrypt(blob, key_);
  }
  errutil::Result<cipher::Bytes> Encrypt(std::span<const uint8_t> plaintext) override {
    return cipher::SymmetricEncrypt(plaintext, key_);
  }
  bool IsActive() override { return active_; }
  errutil::Result<cipher::SecretBytes> RandomBytes(size_t count) override {
    // Lets a test tell whether random bytes were drawn from the HSM or from the software source.
    ++random_calls;
    return cipher::RandomBytes(count);
  }
  std::atomic<int> random_calls{0};
  // The same in every FakeHsm, so a blob wrapped by one instance opens in another, as when two
  // services share one module.
  const cipher::Bytes key_ = ToBytes("hsm-wrapping-key-of-32-bytes-!!!");

 private:
  bool active_;
};

// A provider that "decrypts" by checking the inputs it was handed and
// returning a fixed answer.
class FakeExternalKms final : public ExternalKmsService {
 public:
  // Records the call and gives the same answer whatever it was handed; comparing the recorded
  // values is left to the test.
  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context&, std::string_view provider,
                                               std::span<const uint8_t> inputs,
                                               std::span<const uint8_t> data) override {
    std::lock_guard lock(mu);
    // The arguments are views of the caller's memory, so they are copied into strings that can be
    // read after the call.
    calls.push_back({std::string(provider), std::string(inputs.begin(), inputs.end()),
                     std::string(data.begin(), data.end())});
    return cipher::SecretBytes(std::string_view("from-provider"));
  }
  // Returns the plaintext unchanged and records nothing.
  errutil::Result<cipher::Bytes> Encrypt(const context::Context&, std::string_view,
                                         std::span<const uint8_t>,
                                         std::span<const uint8_t> data) override {
    return cipher::Bytes(data.begin(), data.end());
  }
  struct Call {
    std::string provider, inputs, data;
  };
  // Guards `calls` while Decrypt runs. Tests read `calls` without it, once their own calls have
  // returned.
  std::mutex mu;
  std::vector<Call> calls;
};

// Base fixture. A derived SetUp calls this one first and then tests IsSkipped() and
// HasFatalFailure() before it uses db_.
class KmsDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(url, "KV_TEST_PG_URL");
    auto created = pgtest::TestDatabase::Create(url, /*load_schema=*/true);
    ASSERT_TRUE(created.has_value()) << created.error().Text();
    test_db_ = std::move(*created);
    // Must come before EnsureKmsSchema, which queries through db_.
    db_ = NewDB(*test_db_);
    EnsureKmsSchema();
  }

  static std::unique_ptr<pg::DB> NewDB(const pgtest::TestDatabase& test_db) {
    return std::make_unique<pg::DB>(test_db.NewPool(), std::vector<std::unique_ptr<pg::Pool>>{});
  }

  // The key-management tables, when the shared schema does not hold them yet.
  void EnsureKmsSchema() {
    auto ctx = context::Context::Background();
    // to_regclass gives NULL for an unknown table instead of an error, so a missing schema reads
    // as false.
    auto there =
        db_->Primary().QueryRow(ctx, "SELECT to_regclass('kms_root_config') IS NOT NULL AS there");
    ASSERT_TRUE(there.has_value()) << there.error().Text();
    // Leaves when the table is there, so the script does not run against tables that already
    // exist.
    if (*there->Get<bool>("there")) return;
    std::ifstream in(std::string(KOLVARINE_SOURCE_DIR) + "/testdata/schema/40-kms.sql");
    ASSERT_TRUE(in.good());
    std::stringstream sql;
    sql << in.rdbuf();
    auto conn = db_->Primary().Acquire(ctx);
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    auto loaded = conn->conn().ExecScript(ctx, sql.str());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  }

  logutil::Logger NewLogger() {
    // All services of a test write to the one log_, from debug level up, so a test can search
    // everything they logged.
    return logutil::Logger(std::make_shared<logutil::JSONHandler>(log_, logutil::Level::kDebug));
  }

  // Returns a service that is built but not started. By default it has a software key and no HSM
  // or provider; a null `db` selects the fixture's own handle, which the service borrows.
  std::unique_ptr<Service> NewKms(Settings settings = {std::string(kEncryptionKey), "", false},
                                  std::shared_ptr<HsmService> hsm = nullptr,
                                  std::shared_ptr<ExternalKmsService> external = nullptr,
                                  pg::DB* db = nullptr) {
    auto s = NewService(context::Context::Background(), NewLogger(),
                        Deps{.db = db != nullptr ? db : db_.get(),
                             .hsm = std::move(hsm),
                             .externalKms = std::move(external),
                             .config = std::move(settings)});
    EXPECT_TRUE(s.has_value());
    return std::move(*s);
  }

  // Instances of the server side by side on the test database: each service has a
  // database handle of its own.
  struct Instance {
    std::unique_ptr<pg::DB> db;
    std::unique_ptr<Service> kms;  // after `db`: destroyed before the handle it uses
  };
  // The instances share one encryption key and one database, so each can open a root key that
  // another stored. None is started; the test chooses the order.
  std::vector<Instance> NewInstances(int n) {
    std::vector<Instance> out;
    for (int i = 0; i < n; ++i) {
      auto db = NewDB(*test_db_);
      auto kms = NewKms({std::string(kEncryptionKey), "", false}, nullptr, nullptr, db.get());
      // Moving the unique_ptr does not move the DB it points to, so the raw pointer held by the
      // service stays valid.
      out.push_back({std::move(db), std::move(kms)});
    }
    return out;
  }

  std::unique_ptr<Service> StartedKms() {
    auto kms = NewKms();
    // The false says that no HSM is present, which agrees with the null `hsm` of NewKms.
    auto started = kms->Start(ctx_, false);
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    return kms;
  }

  // Runs a statement that must succeed.
  void Exec(std::string_view sql, const pg::Args& args = {}) {
    auto done = db_->Primary().Exec(ctx_, sql, args);
    // A failed ASSERT leaves this helper alone: the failure is recorded, but the calling test goes
    // on.
    ASSERT_TRUE(done.has_value()) << done.error().Text();
  }
  // The query must name its result column n. On failure the answer is -1, which no real count can
  // equal.
  int64_t Count(std::string_view sql, const pg::Args& args = {}) {
    auto row = db_->Primary().QueryRow(ctx_, sql, args);
    EXPECT_TRUE(row.has_value()) << row.error().Text();
    if (!row) return -1;
    return row->Get<int64_t>("n").value_or(-1);
  }

  uuid::UUID NewOrg() {
    // The id is chosen here, so the insert needs no RETURNING clause.
    uuid::UUID id = uuid::UUID::NewRandom();
    Exec("INSERT INTO organizations (id, name) VALUES (@id, 'org')", {{"id", id}});
    return id;
  }
  std::string NewProject(const uuid::UUID& org) {
    std::string id = "proj-" + uuid::UUID::NewRandom().String();
    Exec(R"(INSERT INTO projects (id, name, "orgId") VALUES (@id, 'project', @org))",
         {{"id", id}, {"org", org}});
    return id;
  }

  // A key row of `org` held by an external provider, with an external_kms row whose
  // inputs are `inputs`.
  uuid::UUID NewExternalKey(const uuid::UUID& org, std::string_view provider,
                            const cipher::Bytes& inputs) {
    auto row = db_->Primary().QueryRow(
        ctx_, R"(INSERT INTO kms_keys (name, "orgId") VALUES ('ext', @org) RETURNING id)",
        {{"org", org}});
    EXPECT_TRUE(row.has_value()) << row.error().Text();
    // After a failed insert the caller gets a default UUID instead of a read from an empty result.
    if (!row) return uuid::UUID();
    uuid::UUID id = *row->Get<uuid::UUID>("id");
    Exec(R"(INSERT INTO external_kms (provider, "encryptedProviderInputs", "kmsKeyId")
            VALUES (@provider, @inputs, @id))",
         {{"provider", provider}, {"inputs", inputs}, {"id", id}});
    return id;
  }

  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<logutil::MemoryWriter> log_ = std::make_shared<logutil::MemoryWriter>();
  std::unique_ptr<pgtest::TestDatabase> test_db_;
  // Declared after test_db_ and therefore destroyed before it, so the handle is closed while its
  // database still exists. Services held by a derived fixture go earlier still.
  std::unique_ptr<pg::DB> db_;
};

}  // namespace testing
}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_KMS_TESTING_H_
