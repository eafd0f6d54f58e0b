// The root key against a real PostgreSQL: created once, read back on restart,
// serialised across instances, and unwrapped by the strategy its row names.

#include <gtest/gtest.h>

#include <thread>

#include "internal/libs/errutil/error.h"
#include "internal/services/kms/from_config.h"
#include "internal/services/kms/kms_testing.h"

namespace kolvarine::kms::testing {
namespace {

// Adds direct access to the stored root row, so tests can compare what the database holds with
// what a service holds in memory.
class RootKeyTest : public KmsDbTest {
 protected:
  // With no row in the table, rows is 0, the blob is empty and the strategy is nullopt.
  struct StoredRoot {
    int64_t rows = 0;
    cipher::Bytes blob;
    std::optional<std::string> strategy;
  };
  // The query has no WHERE clause, so the blob and strategy identify one record only while the
  // table holds a single row; tests check rows for that.
  StoredRoot Stored() {
    StoredRoot out;
    out.rows = Count("SELECT count(*) AS n FROM kms_root_config");
    auto row = db_->Primary().QueryRow(
        ctx_, R"(SELECT "encryptedRootKey", "encryptionStrategy" FROM kms_root_config)");
    if (row) {
      out.blob = row->Get<cipher::Bytes>("encryptedRootKey").value_or(cipher::Bytes{});
      // "?" marks a column that could not be read, which keeps it apart from nullopt, the value of
      // a real NULL.
      out.strategy = row->Get<std::optional<std::string>>("encryptionStrategy").value_or("?");
    }
    return out;
  }
  // Stores a root row as another instance (or an older release) would have.
  void StoreRoot(const cipher::Bytes& blob, std::optional<std::string> strategy) {
    // Removes the present row first, so the new one can take the same fixed id that the service
    // looks up.
    Exec("DELETE FROM kms_root_config");
    Exec(R"(INSERT INTO kms_root_config (id, "encryptedRootKey", "encryptionStrategy")
            VALUES ('00000000-0000-0000-0000-000000000000', @blob, @strategy))",
         {{"blob", blob}, {"strategy", strategy}});
  }
};

TEST_F(RootKeyTest, FreshDatabaseCreatesOneSoftwareRowAndRestartReadsIt) {
  auto first = StartedKms();
  cipher::SecretBytes root = ServiceTestPeer::RootKey(*first);
  EXPECT_EQ(root.size(), 32u);

  StoredRoot stored = Stored();
  EXPECT_EQ(stored.rows, 1);
  EXPECT_EQ(stored.strategy, "SOFTWARE");
  // The 32-byte root key grows by 28 bytes when wrapped: 32 + 28 = 60.
  ASSERT_EQ(stored.blob.size(), 60u);
  // Opens the blob without the service, using the characters of the key text as the key, which is
  // how ENCRYPTION_KEY is read outside FIPS mode.
  auto opened = cipher::SymmetricDecrypt(stored.blob, ToBytes(kEncryptionKey));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, root);

  // A restart (a new instance over a new handle) reads the same key.
  auto other_db = NewDB(*test_db_);
  // The service keeps a bare pointer to the handle. other_db is declared first and so destroyed
  // after the service.
  auto second = NewKms({std::string(kEncryptionKey), "", false}, nullptr, nullptr, other_db.get());
  ASSERT_TRUE(second->Start(ctx_, false).has_value());
  EXPECT_EQ(ServiceTestPeer::RootKey(*second), root);
  // The second start took the read path and inserted nothing.
  EXPECT_EQ(Stored().rows, 1);
}

// Races several starts on an empty table. Without the advisory lock, more than one could find no
// row and try to insert its own key.
TEST_F(RootKeyTest, ConcurrentStartsCreateOneRow) {
  constexpr int kInstances = 6;
  auto instances = NewInstances(kInstances);
  std::vector<std::thread> threads;
  // Sized before the threads run, so each writes its own element and the vector never reallocates
  // under them.
  std::vector<errutil::Status> results(kInstances);
  for (int i = 0; i < kInstances; ++i) {
    // The index is captured by value because the loop goes on changing it; the vectors are
    // captured by reference and outlive the threads through the joins below.
    threads.emplace_back([&, i] { results[i] = instances[i].kms->Start(ctx_, false); });
  }
  for (auto& t : threads) t.join();
  // Checked only after all joins: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable would terminate the process.
  for (auto& r : results) ASSERT_TRUE(r.has_value()) << r.error().Text();

  EXPECT_EQ(Stored().rows, 1);
  cipher::SecretBytes root = ServiceTestPeer::RootKey(*instances[0].kms);
  // Equal keys show that the instances that came later read the winner's row and kept no key of
  // their own.
  for (auto& instance : instances) EXPECT_EQ(ServiceTestPeer::RootKey(*instance.kms), root);
}

TEST_F(RootKeyTest, RootEncryptionKeyBypassesEncryptionKeyAndFips) {
  const cipher::Bytes key = ToBytes("root-encryption-key-32-bytes-ok!");
  // base64 of the 32 bytes above.
  const std::string encoded = "cm9vdC1lbmNyeXB0aW9uLWtleS0zMi1ieXRlcy1vayE=";
  // Were super_admin read, the missing table would fail the start.
  Exec("DROP TABLE super_admin");
  // The FIPS switch is on, so a start that went past ROOT_ENCRYPTION_KEY would have to query the
  // dropped table.
  auto kms = NewKms({"not-a-usable-key", encoded, true});
  auto started = kms->Start(ctx_, false);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  // Opening under the decoded bytes shows which of the two configured keys did the wrapping.
  auto opened = cipher::SymmetricDecrypt(Stored().blob, key);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, ServiceTestPeer::RootKey(*kms));
}

TEST_F(RootKeyTest, EncryptionKeyResolution) {
  const std::string b64_key = "cm9vdC1lbmNyeXB0aW9uLWtleS0zMi1ieXRlcy1vayE=";
  const cipher::Bytes decoded = ToBytes("root-encryption-key-32-bytes-ok!");
  // Positions in the base64 errors count from 0. The key text plus "!" has 32 valid characters, so
  // the fault is at byte 32. "cm9vdA" has one full group of four and then two characters without
  // padding, reported at 4, where that group starts. In "abc$" the bad character is at 3. The
  // 20-character key resolves without error and fails only when the cipher wraps the new root key,
  // hence the different prefix.
  struct Case {
    std::string name;
    Settings settings;
    std::optional<bool> super_admin_fips;  // nullopt: no super_admin row
    cipher::Bytes want_key;                // the key the stored root opens with
    std::string want_error;                // or the start's error text
  } cases[] = {
      {"no FIPS switch: raw characters",
       {std::string(kEncryptionKey), "", false},
       true,
       ToBytes(kEncryptionKey),
       ""},
      {"FIPS switch, no super_admin row: raw",
       {std::string(kEncryptionKey), "", true},
       std::nullopt,
       ToBytes(kEncryptionKey),
       ""},
      {"FIPS switch, FIPS off in super_admin: raw",
       {std::string(kEncryptionKey), "", true},
       false,
       ToBytes(kEncryptionKey),
       ""},
      {"FIPS mode: base64", {b64_key, "", true}, true, decoded, ""},
      {"FIPS mode, bad base64",
       {std::string(kEncryptionKey) + "!", "", true},
       true,
       {},
       "KMS: resolving encryption key: failed to decode ENCRYPTION_KEY from base64 (FIPS mode): "
       "illegal base64 data at input byte 32"},
      {"FIPS mode, unpadded base64",
       {"cm9vdA", "", true},
       true,
       {},
       "KMS: resolving encryption key: failed to decode ENCRYPTION_KEY from base64 (FIPS mode): "
       "illegal base64 data at input byte 4"},
      {"no key at all",
       {"", "", false},
       std::nullopt,
       {},
       "KMS: resolving encryption key: ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required"},
      {"no key at all, FIPS",
       {"", "", true},
       true,
       {},
       "KMS: resolving encryption key: ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required"},
      {"bad root key base64",
       {std::string(kEncryptionKey), "abc$", false},
       std::nullopt,
       {},
       "KMS: resolving encryption key: failed to decode ROOT_ENCRYPTION_KEY from base64: "
       "illegal base64 data at input byte 3"},
      {"raw key of a length AES refuses",
       {"twenty-characters!!!", "", false},
       std::nullopt,
       {},
       "Failed to find or create KMS root config: Start: encrypting new root key: "
       "creating AES cipher: invalid key size 20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A root row left by the previous case would send Start down the read path, and the key under
    // test would unwrap an old blob and not wrap a new one.
    Exec("DELETE FROM kms_root_config");
    Exec("DELETE FROM super_admin");
    // Without a value the table stays empty, which exercises the "no rows" branch of the FIPS
    // lookup.
    if (c.super_admin_fips) {
      Exec(R"(INSERT INTO super_admin (id, "fipsEnabled")
              VALUES ('00000000-0000-0000-0000-000000000000', @fips))",
           {{"fips", *c.super_admin_fips}});
    }
    auto kms = NewKms(c.settings);
    auto started = kms->Start(ctx_, false);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().Text(), c.want_error);
      // A start that fails must not leave a usable root key in the service.
      EXPECT_TRUE(ServiceTestPeer::RootKey(*kms).empty());
      continue;
    }
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    // The stored blob is opened with the expected key, so a wrong reading of the text, raw for
    // decoded or the reverse, fails here.
    auto opened = cipher::SymmetricDecrypt(Stored().blob, c.want_key);
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(*opened, ServiceTestPeer::RootKey(*kms));
  }
}

// A missing table is a query error, not an absent row, so it must end the start and not be taken
// as FIPS off.
TEST_F(RootKeyTest, UnreadableSuperAdminFailsTheStart) {
  Exec("DROP TABLE super_admin");
  auto kms = NewKms({std::string(kEncryptionKey), "", true});
  auto started = kms->Start(ctx_, false);
  ASSERT_FALSE(started.has_value());
  // Only the beginning is compared; whatever follows the server's message is left open.
  EXPECT_TRUE(started.error().Text().starts_with(
      "KMS: resolving encryption key: failed to query super_admin config for FIPS mode: "
      "finding super_admin config: ERROR: relation \"super_admin\" does not exist"))
      << started.error().Text();
}

// Puts ready-made rows in the table, so each start takes the read path and decryptRootKey alone
// decides the outcome.
TEST_F(RootKeyTest, StoredRowIsUnwrappedByItsOwnStrategy) {
  // Exactly 32 characters, the size of a real root key, but known in advance so that the result
  // can be compared.
  const cipher::SecretBytes root(std::string_view("the-stored-32-byte-root-key-####"));
  auto software_blob = cipher::SymmetricEncrypt(root.span(), ToBytes(kEncryptionKey));
  auto hsm = std::make_shared<FakeHsm>();
  auto hsm_blob = hsm->Encrypt(root.span());
  // Both results are dereferenced in the table below, so they are checked first.
  ASSERT_TRUE(software_blob && hsm_blob);
  // The last case stores the HSM's blob under the name "SOFTWARE": the strategy is known and a key
  // is set, so it is the cipher's authentication check that rejects it.
  struct Case {
    std::string name;
    cipher::Bytes blob;
    std::optional<std::string> strategy;
    std::shared_ptr<HsmService> hsm;
    std::string want_error;  // empty: the root key is `root`
  } cases[] = {
      {"NULL reads as SOFTWARE", *software_blob, std::nullopt, nullptr, ""},
      {"SOFTWARE, even with an HSM held", *software_blob, "SOFTWARE", hsm, ""},
      {"HSM with an active HSM", *hsm_blob, "HSM", hsm, ""},
      {"HSM without HSM", *hsm_blob, "HSM", nullptr,
       "KMS: decrypting root key: KMS: HSM service not configured"},
      {"HSM with an inactive HSM", *hsm_blob, "HSM", std::make_shared<FakeHsm>(false),
       "KMS: decrypting root key: KMS: HSM service is not active"},
      {"unknown strategy", *software_blob, "PLAINTEXT", nullptr,
       "KMS: decrypting root key: KMS: unknown encryption strategy: PLAINTEXT"},
      {"wrapped under another key", *hsm_blob, "SOFTWARE", nullptr,
       "KMS: decrypting root key: decrypting: message authentication failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoreRoot(c.blob, c.strategy);
    auto kms = NewKms({std::string(kEncryptionKey), "", false}, c.hsm);
    // The flag is false even for the "HSM" rows. It matters only when a row is created; for a
    // stored row the strategy and the HSM held by the service count.
    auto started = kms->Start(ctx_, /*hsm_present=*/false);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error().Text(), c.want_error);
      EXPECT_TRUE(ServiceTestPeer::RootKey(*kms).empty());
      continue;
    }
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    EXPECT_EQ(ServiceTestPeer::RootKey(*kms), root);
  }
}

TEST_F(RootKeyTest, WithAnHsmPresentANewRootKeyComesFromItAndIsWrappedByIt) {
  auto hsm = std::make_shared<FakeHsm>();
  auto kms = NewKms({std::string(kEncryptionKey), "", false}, hsm);
  ASSERT_TRUE(kms->Start(ctx_, /*hsm_present=*/true).has_value());
  // One draw for the new root key; reading the row back and unwrapping it draws no more.
  EXPECT_EQ(hsm->random_calls, 1);
  StoredRoot stored = Stored();
  EXPECT_EQ(stored.strategy, "HSM");
  // The fake HSM opens the blob itself, so the configured ENCRYPTION_KEY took no part in the
  // wrapping.
  auto opened = hsm->Decrypt(stored.blob);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, ServiceTestPeer::RootKey(*kms));
}

// An HSM configured but not handed in: nothing is created, and start-up fails.
TEST_F(RootKeyTest, HsmConfiguredButAbsentCreatesNothing) {
  auto kms = NewKms();
  auto started = kms->Start(ctx_, /*hsm_present=*/true);
  ASSERT_FALSE(started.has_value());
  // The outermost error is an application error with its own name, status and message; the cause
  // appears only in the full text checked below.
  const auto* app = started.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "DatabaseError");
  EXPECT_EQ(app->status(), 500);
  EXPECT_EQ(app->message(), "Failed to find or create KMS root config");
  EXPECT_EQ(started.error().Text(),
            "Failed to find or create KMS root config: Start: encrypting new root key: "
            "KMS: HSM service not configured");
  // Wrapping fails before the INSERT and the transaction is rolled back, so a later start can
  // still create the row.
  EXPECT_EQ(Stored().rows, 0);
}

TEST_F(RootKeyTest, StartServiceWrapsForTheWiring) {
  // Passed by value to StartService, so the same object can be changed and used for the second
  // call.
  Deps deps;
  deps.db = db_.get();
  deps.config = {std::string(kEncryptionKey), "", false};
  auto ok = StartService(ctx_, NewLogger(), deps, false);
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(ServiceTestPeer::RootKey(**ok).size(), 32u);
  // Empties both key texts but keeps the database. The row stored by the first call does not help:
  // the key is resolved before the table is read.
  deps.config = {};
  auto bad = StartService(ctx_, NewLogger(), deps, false);
  ASSERT_FALSE(bad.has_value());
  // "kms start" comes from StartService and "KMS: resolving encryption key" from Start, so the
  // text shows which step failed.
  EXPECT_EQ(bad.error().Text(),
            "kms start: KMS: resolving encryption key: ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is "
            "required");
}

// The start-up entry takes the settings from the configuration, and an HSM
// handed in counts as present.
TEST_F(RootKeyTest, StartFromConfigReadsTheSettings) {
  config::Config cfg;
  cfg.ROOT_ENCRYPTION_KEY = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";  // kEncryptionKey
  // At 7 characters this could not serve as an AES key, so the software start further down
  // succeeds only if ROOT_ENCRYPTION_KEY is used.
  cfg.ENCRYPTION_KEY = "ignored";
  auto hsm = std::make_shared<FakeHsm>();
  auto with_hsm = StartFromConfig(ctx_, NewLogger(), cfg, db_.get(), hsm, nullptr);
  ASSERT_TRUE(with_hsm.has_value()) << with_hsm.error().Text();
  EXPECT_EQ(Stored().strategy, "HSM");
  EXPECT_EQ(hsm->random_calls, 1);

  // Without an HSM the stored "HSM" row cannot be unwrapped.
  auto without = StartFromConfig(ctx_, NewLogger(), cfg, db_.get(), nullptr, nullptr);
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(without.error().Text(),
            "kms start: KMS: decrypting root key: KMS: HSM service not configured");

  // A software row opens under the configured ROOT_ENCRYPTION_KEY.
  Exec("DELETE FROM kms_root_config");
  // With the table empty again this start creates a row, now wrapped in software because no HSM
  // was handed in.
  auto software = StartFromConfig(ctx_, NewLogger(), cfg, db_.get(), nullptr, nullptr);
  ASSERT_TRUE(software.has_value()) << software.error().Text();
  StoredRoot stored = Stored();
  EXPECT_EQ(stored.strategy, "SOFTWARE");
  auto opened = cipher::SymmetricDecrypt(stored.blob, ToBytes(kEncryptionKey));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, ServiceTestPeer::RootKey(**software));
}

TEST_F(RootKeyTest, CloseWipesTheKeysAndLaterOperationsFail) {
  auto kms = StartedKms();
  uuid::UUID org = NewOrg();
  std::string project = NewProject(org);
  // Makes the project's KMS key while the root key is loaded, so that later calls have an existing
  // key to try to unwrap.
  ASSERT_TRUE(kms->CreateCipherPairWithProjectDataKey(ctx_, project).has_value());
  auto key_id = db_->Primary().QueryRow(
      ctx_, R"(SELECT "kmsSecretManagerKeyId" AS id FROM projects WHERE id = @id)",
      {{"id", project}});
  ASSERT_TRUE(key_id.has_value());
  uuid::UUID key = *key_id->Get<uuid::UUID>("id");

  kms->Close();
  EXPECT_TRUE(ServiceTestPeer::RootKey(*kms).empty());
  // Each route to the root key reports its absence in its own words, so the exact texts show which
  // check stopped the call.
  auto material = ServiceTestPeer::NewMaterial(*kms);
  ASSERT_FALSE(material.has_value());
  EXPECT_EQ(material.error().Text(), "KMS: root key not loaded");
  auto internal = ServiceTestPeer::Material(*kms, key);
  ASSERT_FALSE(internal.has_value());
  EXPECT_EQ(internal.error().Text(), "KMS: root encryption key not loaded, call Start first");
  // This project already has its keys, so the call fails while unwrapping them; the new project
  // below fails while generating one.
  auto pair = kms->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error().Text(), "KMS: root encryption key not loaded");
  // A first use after Close makes nothing either.
  auto fresh = kms->CreateCipherPairWithProjectDataKey(ctx_, NewProject(org));
  ASSERT_FALSE(fresh.has_value());
  EXPECT_EQ(fresh.error().Text(), "generating KMS key: KMS: root key not loaded");
  // The single key is the one made before Close.
  EXPECT_EQ(Count("SELECT count(*) AS n FROM kms_keys"), 1);
}

TEST_F(RootKeyTest, LogLinesCarryNoKeyMaterial) {
  auto kms = StartedKms();
  cipher::SecretBytes root = ServiceTestPeer::RootKey(*kms);
  auto lines = log_->Lines();
  // Without any lines the loop below would pass without checking anything.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // The tag is set once in the Service constructor and has to appear on every line.
    EXPECT_NE(line.find(R"("service":"kms")"), std::string::npos) << line;
    EXPECT_EQ(line.find(kEncryptionKey), std::string::npos) << line;
    // The line is not added to the failure message here, because it would then print the root key
    // it was found to contain.
    EXPECT_EQ(line.find(root.view()), std::string::npos);
  }
}

}  // namespace
}  // namespace kolvarine::kms::testing
