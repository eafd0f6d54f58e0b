// Organisation and project data keys against a real PostgreSQL: made once on
// first use, reused afterwards, serialised across instances, and never left
// half-made.

#include <gtest/gtest.h>

#include <thread>

#include "internal/libs/errutil/error.h"
#include "internal/services/kms/kms_testing.h"

namespace kolvarine::kms::testing {
namespace {

// Gives each test a started service and one organisation. Projects are left to the tests, because
// most of them prepare the key columns in their own way.
class DataKeyTest : public KmsDbTest {
 protected:
  void SetUp() override {
    KmsDbTest::SetUp();
    // A skip or a fatal failure in the base SetUp leaves that function alone, so it has to be
    // checked here before the database is used.
    if (IsSkipped() || HasFatalFailure()) return;
    kms_ = StartedKms();
    org_ = NewOrg();
  }

  // The two key columns of a project as stored, with nullopt for NULL.
  struct ProjectKeys {
    std::optional<uuid::UUID> key_id;
    std::optional<cipher::Bytes> data_key;
  };
  // Reads the row from the primary directly, not through the service, so the tests see what was
  // really committed.
  ProjectKeys Keys(const std::string& project) {
    auto row = db_->Primary().QueryRow(
        ctx_,
        R"(SELECT "kmsSecretManagerKeyId", "kmsSecretManagerEncryptedDataKey" FROM projects
           WHERE id = @id)",
        {{"id", project}});
    EXPECT_TRUE(row.has_value());
    ProjectKeys out;
    out.key_id = *row->Get<std::optional<uuid::UUID>>("kmsSecretManagerKeyId");
    out.data_key = *row->Get<std::optional<cipher::Bytes>>("kmsSecretManagerEncryptedDataKey");
    return out;
  }
  // Counts keys across the whole database, so a surplus key shows up whichever owner it was made
  // for.
  int64_t KeyCount() { return Count("SELECT count(*) AS n FROM kms_keys"); }

  std::unique_ptr<Service> kms_;
  uuid::UUID org_;
};

TEST_F(DataKeyTest, FirstUseCreatesTheKeysAndLaterPairsReadThem) {
  std::string project = NewProject(org_);
  auto first = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(first.has_value()) << first.error().Text();

  ProjectKeys keys = Keys(project);
  ASSERT_TRUE(keys.key_id && keys.data_key);
  // 63 bytes are the 32 of the data key and 31 added by encryption and versioning, the last three
  // being "v01".
  EXPECT_EQ(keys.data_key->size(), 63u);
  EXPECT_EQ(std::string(keys.data_key->end() - 3, keys.data_key->end()), "v01");
  // The conditions are folded into one count: 1 means that the key exists with all of these
  // attributes, 0 that at least one differs.
  EXPECT_EQ(Count(R"(SELECT count(*) AS n FROM kms_keys
                     WHERE id = @id AND "orgId" = @org AND "isReserved"
                       AND "keyUsage" = 'encrypt-decrypt' AND name ~ '^[0-9a-f]{8}$')",
                  {{"id", *keys.key_id}, {"org", org_}}),
            1);
  EXPECT_EQ(Count(R"(SELECT count(*) AS n FROM internal_kms WHERE "kmsKeyId" = @id
                     AND "encryptionAlgorithm" = 'aes-256-gcm' AND version = 1)",
                  {{"id", *keys.key_id}}),
            1);

  auto blob = first->Encrypt(ToBytes("postgres://user:pw@db"));
  ASSERT_TRUE(blob.has_value());
  EXPECT_EQ(std::string(blob->end() - 3, blob->end()), "v01");

  // A later pair (another request, or a restarted instance) re-reads the row.
  auto restarted = NewKms();
  // A separate service instance shares nothing in memory with the first one, so it can open the
  // blob only through what the database holds.
  ASSERT_TRUE(restarted->Start(ctx_, false).has_value());
  auto second = restarted->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(second.has_value()) << second.error().Text();
  auto plain = second->Decrypt(*blob);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->view(), "postgres://user:pw@db");
  EXPECT_EQ(KeyCount(), 1);
  // The encrypted data key is byte for byte the same, so the second use read the row without
  // rewriting it.
  EXPECT_EQ(Keys(project).data_key, keys.data_key);
}

TEST_F(DataKeyTest, KeyReferenceWithoutDataKeyGetsOnlyADataKey) {
  std::string project = NewProject(org_);
  ASSERT_TRUE(kms_->CreateCipherPairWithProjectDataKey(ctx_, project).has_value());
  uuid::UUID key = *Keys(project).key_id;
  // Clears the data key but keeps the reference, the state in which ensureDataKey reuses the
  // existing material.
  Exec(R"(UPDATE projects SET "kmsSecretManagerEncryptedDataKey" = NULL WHERE id = @id)",
       {{"id", project}});

  auto pair = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(pair.has_value()) << pair.error().Text();
  ProjectKeys keys = Keys(project);
  // The reference is unchanged and the key count is still one: the new data key was made under the
  // old key.
  EXPECT_EQ(keys.key_id, key);
  ASSERT_TRUE(keys.data_key.has_value());
  EXPECT_EQ(keys.data_key->size(), 63u);
  EXPECT_EQ(KeyCount(), 1);
}

TEST_F(DataKeyTest, ExternalKeyWithoutDataKeyFails) {
  std::string project = NewProject(org_);
  uuid::UUID key = NewExternalKey(org_, "gcp", ToBytes("x"));
  // The helper returns an id even though it may have recorded a failure, so the test stops here if
  // it did.
  ASSERT_FALSE(HasFailure());
  Exec(R"(UPDATE projects SET "kmsSecretManagerKeyId" = @key WHERE id = @id)",
       {{"key", key}, {"id", project}});

  auto pair = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error().Text(), "KMS: cannot get key material for external KMS");
  // The refusal comes before a data key is generated, so the column must still be NULL.
  EXPECT_FALSE(Keys(project).data_key.has_value());
}

// Separates requests refused for their arguments, which give a plain error, from failed lookups,
// which give a DatabaseError with status 500 and the whole chain of causes in its text.
TEST_F(DataKeyTest, RequestErrors) {
  const uuid::UUID unknown_org = uuid::UUID::NewRandom();
  struct Case {
    std::string name;
    std::function<errutil::Result<CipherPair>()> call;
    std::string want;
    bool database_error;
  } cases[] = {
      {"empty project id", [&] { return kms_->CreateCipherPairWithProjectDataKey(ctx_, ""); },
       "project ID is required", false},
      {"nil organisation id",
       [&] { return kms_->CreateCipherPairWithOrgDataKey(ctx_, uuid::UUID()); },
       "org ID is required", false},
      {"unknown project",
       [&] { return kms_->CreateCipherPairWithProjectDataKey(ctx_, "no-such-project"); },
       "Failed to find project KMS info: getProjectDataKey(projectId=no-such-project): "
       "finding project KMS info: no rows in result set",
       true},
      {"unknown organisation",
       [&] { return kms_->CreateCipherPairWithOrgDataKey(ctx_, unknown_org); },
       "Failed to find organization KMS info: getOrgDataKey(orgId=" + unknown_org.String() +
           "): finding org KMS info: no rows in result set",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto pair = c.call();
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().Text(), c.want);
    // A null pointer means that the error is not an errutil::Error, which is what the two argument
    // checks should produce.
    const auto* app = pair.error().As<errutil::Error>();
    EXPECT_EQ(app != nullptr, c.database_error);
    if (app != nullptr) {
      EXPECT_EQ(app->name(), "DatabaseError");
      EXPECT_EQ(app->status(), 500);
    }
  }
  // None of the failed requests may leave a key behind.
  EXPECT_EQ(KeyCount(), 0);
}

// Walks the organisation side through first use and reuse. The columns differ from those of a
// project, but the blob size and the single key are the same.
TEST_F(DataKeyTest, OrganisationDataKey) {
  auto first = kms_->CreateCipherPairWithOrgDataKey(ctx_, org_);
  ASSERT_TRUE(first.has_value()) << first.error().Text();
  auto row = db_->Primary().QueryRow(
      ctx_, R"(SELECT "kmsDefaultKeyId", "kmsEncryptedDataKey" FROM organizations WHERE id = @id)",
      {{"id", org_}});
  ASSERT_TRUE(row.has_value());
  uuid::UUID key = *row->Get<uuid::UUID>("kmsDefaultKeyId");
  EXPECT_EQ(row->Get<cipher::Bytes>("kmsEncryptedDataKey")->size(), 63u);
  EXPECT_EQ(Count(R"(SELECT count(*) AS n FROM kms_keys WHERE id = @id AND "orgId" = @org)",
                  {{"id", key}, {"org", org_}}),
            1);
  auto blob = first->Encrypt(ToBytes("provider settings"));
  ASSERT_TRUE(blob.has_value());
  auto second = kms_->CreateCipherPairWithOrgDataKey(ctx_, org_);
  ASSERT_TRUE(second.has_value());
  auto plain = second->Decrypt(*blob);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->view(), "provider settings");
  EXPECT_EQ(KeyCount(), 1);
}

// Instances racing on a project's first use make one key and one data key, and
// every pair reads what the others wrote.
TEST_F(DataKeyTest, ConcurrentFirstUsesMakeOneKey) {
  constexpr int kInstances = 6;
  std::string project = NewProject(org_);
  auto instances = NewInstances(kInstances);
  // The instances are started before any thread runs, so that the race is confined to making the
  // keys.
  for (auto& instance : instances) ASSERT_TRUE(instance.kms->Start(ctx_, false).has_value());
  // Sized up front, so each thread fills its own element and the vector does not move under them.
  // The optional stands for a result not yet delivered.
  std::vector<std::optional<errutil::Result<CipherPair>>> pairs(kInstances);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstances; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back(
        [&, i] { pairs[i] = instances[i].kms->CreateCipherPairWithProjectDataKey(ctx_, project); });
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(KeyCount(), 1);
  EXPECT_EQ(Count("SELECT count(*) AS n FROM internal_kms"), 1);
  // Checked in a loop of its own, because the next loop also uses the neighbour's pair, which must
  // be known to hold a value.
  for (int i = 0; i < kInstances; ++i) {
    ASSERT_TRUE(pairs[i]->has_value()) << (*pairs[i]).error().Text();
  }
  for (int i = 0; i < kInstances; ++i) {
    auto blob = (*pairs[i])->Encrypt(ToBytes("value " + std::to_string(i)));
    ASSERT_TRUE(blob.has_value());
    // Each value is opened by the next instance's pair, the last one wrapping round: pair 0 opens
    // what pair 5 wrote. This fails if two instances ended up with different data keys.
    auto plain = (*pairs[(i + 1) % kInstances])->Decrypt(*blob);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), "value " + std::to_string(i));
  }
}

// A data key without a key reference was made under some other key: tying it
// to a brand-new key would break the project for good, so nothing is stored.
TEST_F(DataKeyTest, DataKeyWithoutReferenceIsRolledBack) {
  std::string project = NewProject(org_);
  // Encrypted directly under kEncryptionKey, so a freshly generated KMS key can't open it.
  auto orphan =
      cipher::SymmetricEncrypt(ToBytes("some data key made elsewhere..."), ToBytes(kEncryptionKey));
  ASSERT_TRUE(orphan.has_value());
  // The version suffix gives the blob its expected form. The failure then comes from the wrong key
  // and not from the format, as the error text below confirms.
  orphan->insert(orphan->end(), {'v', '0', '1'});
  Exec(R"(UPDATE projects SET "kmsSecretManagerEncryptedDataKey" = @dk WHERE id = @id)",
       {{"dk", *orphan}, {"id", project}});

  // The second attempt shows that the first left no trace: a committed reference would change the
  // path taken, and a committed key would change the counts.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto pair = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
    ASSERT_FALSE(pair.has_value());
    EXPECT_EQ(pair.error().Text(), "decrypting: message authentication failed");
    ProjectKeys keys = Keys(project);
    EXPECT_FALSE(keys.key_id.has_value());
    // The orphaned data key itself must survive untouched, since it may still open under the key
    // that made it.
    EXPECT_EQ(keys.data_key, *orphan);
    EXPECT_EQ(KeyCount(), 0);
    EXPECT_EQ(Count("SELECT count(*) AS n FROM internal_kms"), 0);
  }
  bool warned = false;
  // Looks for one log line that has both the warning level and this project's id, so that an
  // operator can find the row.
  for (const std::string& line : log_->Lines()) {
    if (line.find(R"("level":"WARN")") != std::string::npos &&
        line.find(R"("projectId":")" + project + "\"") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

// The replica still shows the project without keys while the primary already
// has them: the re-read inside the transaction trusts the primary, so no second
// key is made and existing values stay readable.
TEST_F(DataKeyTest, StaleReplicaDoesNotMakeASecondKey) {
  std::string project = NewProject(org_);
  auto first = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(first.has_value());
  auto blob = first->Encrypt(ToBytes("written before the replica caught up"));
  ASSERT_TRUE(blob.has_value());

  // A "replica" that has the project row but none of its keys.
  KV_REQUIRE_ENV(url, "KV_TEST_PG_URL");
  // A second database stands in for the replica. Nothing copies rows into it, so it stays behind
  // for as long as the test runs.
  auto stale = pgtest::TestDatabase::Create(url, true);
  ASSERT_TRUE(stale.has_value()) << stale.error().Text();
  {
    auto pool = (*stale)->NewPool();
    auto ctx = ctx_;
    std::ifstream in(std::string(KOLVARINE_SOURCE_DIR) + "/testdata/schema/40-kms.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    auto conn = pool->Acquire(ctx);
    ASSERT_TRUE(conn.has_value());
    ASSERT_TRUE(conn->conn().ExecScript(ctx, sql.str()).has_value());
    // The same ids as on the primary, but without key columns: the replica lookup finds the row
    // and reports no keys.
    ASSERT_TRUE(pool->Exec(ctx, "INSERT INTO organizations (id) VALUES (@id)", {{"id", org_}}));
    ASSERT_TRUE(pool->Exec(ctx, R"(INSERT INTO projects (id, "orgId") VALUES (@id, @org))",
                           {{"id", project}, {"org", org_}}));
  }
  std::vector<std::unique_ptr<pg::Pool>> replicas;
  replicas.push_back((*stale)->NewPool());
  // Joins the real test database as primary with the stale one as replica. It is declared before
  // the service that uses it and is therefore destroyed after it.
  pg::DB lagging(test_db_->NewPool(), std::move(replicas));
  auto kms = NewKms({std::string(kEncryptionKey), "", false}, nullptr, nullptr, &lagging);
  ASSERT_TRUE(kms->Start(ctx_, false).has_value());

  auto pair = kms->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(pair.has_value()) << pair.error().Text();
  // Opening the earlier blob proves that the data key is the one from the primary. Had the
  // replica's empty row been believed, a new data key would have been made and this would fail.
  auto plain = pair->Decrypt(*blob);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->view(), "written before the replica caught up");
  EXPECT_EQ(KeyCount(), 1);
}

}  // namespace
}  // namespace kolvarine::kms::testing
