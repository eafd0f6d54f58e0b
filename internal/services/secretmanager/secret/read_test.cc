// The read operations against the fixture (testdata/secretmanager), with the real
// folder and import services and key management.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/secretimport/service.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secret {
namespace {

using namespace smtest;

// One object stands in for all three services that the secret service depends on, and passes each
// call unchanged to the real implementation. This lets the tests cover folder trees, import chains
// and decryption together.
struct Providers final : SecretFolderService, SecretImportService, KMSService {
  errutil::Result<secretfolder::FolderLookup> LoadFolders(
      const context::Context& ctx, std::string_view project_id,
      const std::vector<uuid::UUID>& env_ids) override {
    return folders->LoadFolders(ctx, project_id, env_ids);
  }
  errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) override {
    return imports->LoadProjectImports(ctx, project_id);
  }
  errutil::Result<kms::CipherPair> CreateCipherPairWithProjectDataKey(
      const context::Context& ctx, std::string_view project_id) override {
    return kms->CreateCipherPairWithProjectDataKey(ctx, project_id);
  }
  std::unique_ptr<secretfolder::Service> folders;
  std::unique_ptr<secretimport::Service> imports;
  // Borrowed from the SecretsTest fixture, unlike the two services above, which are owned. SetUp
  // must set it before any call that needs a cipher pair.
  kms::Service* kms = nullptr;
};

class ReadTest : public SecretsTest {
 protected:
  void SetUp() override {
    SecretsTest::SetUp();
    // A fatal failure in the base SetUp only leaves that function, so it has to be checked for
    // here. Without a database the service is not built, and `service_` stays null.
    if (db_ == nullptr || HasFatalFailure()) return;
    auto providers = std::make_shared<Providers>();
    providers->folders = secretfolder::NewService(ctx_, logger_, {.DB = db_.get()});
    providers->imports = secretimport::NewService(ctx_, logger_, {.DB = db_.get()});
    providers->kms = kms_.get();
    // The same shared pointer fills all three dependencies, so the providers live on after SetUp
    // returns for as long as one of them is held.
    service_ = NewService(
        ctx_, logger_,
        Deps{.DB = db_.get(), .Folders = providers, .Imports = providers, .KMS = providers});
  }

  // The defaults ask for the shared secret, without imports and without a user, so a test names
  // only what it varies.
  errutil::Result<GetSecretByNameResult> Get(std::string env, std::string path, std::string name,
                                             bool imports = false, std::string type = "",
                                             std::optional<uuid::UUID> user = std::nullopt) {
    return service_->GetSecretByName(ctx_, {.ProjectID = "proj-one",
                                            .Environment = std::move(env),
                                            .SecretPath = std::move(path),
                                            .SecretName = std::move(name),
                                            .SecretType = std::move(type),
                                            .UserID = user,
                                            .IncludeImports = imports});
  }
  // Lists in the "dev" environment only; other environments show up in the results solely through
  // imports.
  errutil::Result<ListSecretsResult> List(std::string path, bool recursive = false,
                                          std::optional<uuid::UUID> user = std::nullopt,
                                          std::vector<std::string> tags = {},
                                          std::vector<MetadataFilter> metadata = {}) {
    ListSecretsOpts opts;
    opts.ProjectID = "proj-one";
    opts.Environment = "dev";
    opts.SecretPath = std::move(path);
    opts.UserID = user;
    opts.Recursive = recursive;
    opts.TagSlugs = std::move(tags);
    opts.MetadataFilter = std::move(metadata);
    return service_->ListSecrets(ctx_, opts);
  }
  // Borrows the folder tree and the cipher pair of an earlier Get, as a handler would when it
  // expands references. `from` has to outlive the call, since the options hold plain pointers.
  std::vector<ProcessedSecret> Fetch(const GetSecretByNameResult& from,
                                     const std::vector<AbsoluteSecretRef>& refs,
                                     std::optional<uuid::UUID> user) {
    AbsoluteFetchOpts opts;
    opts.ProjectID = "proj-one";
    opts.FolderLookup = &from.FolderLookup;
    opts.CipherPair = &from.CipherPair;
    opts.UserID = user;
    return service_->FetchAbsoluteSecrets(ctx_, refs, opts);
  }
  // Gives the status, name and message in one string, such as "404 NotFound Secret not found". An
  // error of another type gets a prefix, so it cannot pass for an expected one.
  static std::string Failure(const errutil::Err& err) {
    const auto* app = err.As<errutil::Error>();
    if (app == nullptr) return "not an application error: " + err.Text();
    return std::to_string(app->status()) + " " + app->name() + " " + app->message();
  }
  // "env:path KEY=value" for each secret.
  static std::vector<std::string> Shown(const std::vector<ProcessedSecret*>& secrets) {
    std::vector<std::string> out;
    for (const ProcessedSecret* s : secrets) {
      // Prints Value, not RawValue. A secret with an empty value ends at the "=", as in "dev:/
      // EMPTY=".
      out.push_back(s->Environment + ":" + s->SecretPath + " " + s->Secret.Key + "=" + s->Value);
    }
    return out;
  }
  // The same, sorted: rows of equal sort keys come back in no fixed order.
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // Takes a non-const reference, so a temporary list cannot be passed; the pointers returned lead
  // into the caller's vector.
  static std::vector<ProcessedSecret*> Of(std::vector<ProcessedSecret>& list) {
    std::vector<ProcessedSecret*> out;
    for (auto& s : list) out.push_back(&s);
    return out;
  }

  const context::Context ctx_ = context::Context::Background();
  std::unique_ptr<Service> service_;
};

TEST_F(ReadTest, GetSecretByName) {
  auto got = Get("dev", "/", "DB_HOST");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Secret.Value, "db.internal");
  EXPECT_EQ(got->Secret.RawValue, "db.internal");
  EXPECT_EQ(got->Secret.Comment, "primary database");
  EXPECT_EQ(got->Secret.Environment, "dev");
  EXPECT_EQ(got->Secret.SecretPath, "/");
  ASSERT_EQ(got->Secret.Metadata.size(), 3u);
  // The third entry is stored encrypted, yet its value reads as plain text: metadata is decrypted
  // along with the secret, and the flag still tells how it was stored.
  EXPECT_EQ(got->Secret.Metadata[2].Value, "pager-token");
  EXPECT_TRUE(got->Secret.Metadata[2].IsEncrypted);
  EXPECT_FALSE(got->Secret.ValueHidden);
  EXPECT_EQ(got->FolderID, kDevRoot);
  EXPECT_TRUE(got->Imports.empty());

  // The path is reported as given; the folder is the one it names.
  auto app = Get("dev", "//app/", "DB_HOST");
  ASSERT_TRUE(app.has_value()) << app.error().Text();
  EXPECT_EQ(app->Secret.Value, "app-db");
  EXPECT_EQ(app->Secret.SecretPath, "//app/");
  EXPECT_EQ(app->FolderID, kDevApp);

  // The folder's own secret wins over an imported one; the chain is then not read.
  auto own = Get("dev", "/app", "DB_HOST", /*imports=*/true);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->Secret.Value, "app-db");
  EXPECT_TRUE(own->Imports.empty());

  auto personal = Get("dev", "/", "API_KEY", false, "personal", kAlice);
  ASSERT_TRUE(personal.has_value()) << personal.error().Text();
  EXPECT_EQ(personal->Secret.Value, "alice-key");
  // Alice has a personal API_KEY, but an empty type still means the shared one; naming a user does
  // not change the type.
  auto shared = Get("dev", "/", "API_KEY", false, "", kAlice);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->Secret.Value, "shared-key");
}

TEST_F(ReadTest, GetSecretByNameThroughImports) {
  auto imported = Get("dev", "/app", "PROD_KEY", /*imports=*/true);
  ASSERT_TRUE(imported.has_value()) << imported.error().Text();
  EXPECT_EQ(imported->Secret.Value, "prod-value");
  EXPECT_EQ(imported->Secret.Environment, "prod");
  EXPECT_EQ(imported->Secret.SecretPath, "/app");
  // GetSecretByName does not mark an imported secret. Its origin shows only in the environment and
  // path, which are those of the import step and not of the request.
  EXPECT_FALSE(imported->Secret.IsImported);
  ASSERT_EQ(imported->Imports.size(), 3u);  // prod:/app, dev:/shared, then dev:/app again
  EXPECT_EQ(imported->Imports[0].FolderID, kProdApp);
  EXPECT_EQ(imported->Imports[1].FolderID, kDevShared);
  EXPECT_EQ(imported->Imports[2].FolderID, kDevApp);

  // dev:/shared's chain: dev:/app, prod:/app, dev:/shared. The latest step with
  // the key wins.
  auto latest = Get("dev", "/shared", "DB_HOST", true);
  ASSERT_TRUE(latest.has_value()) << latest.error().Text();
  // The walk starts at the end of the chain: neither dev:/shared nor prod:/app has the key, so it
  // gets as far as the first step, dev:/app.
  EXPECT_EQ(latest->Secret.Value, "app-db");
  EXPECT_EQ(latest->Secret.SecretPath, "/app");

  // The same key as at the top of the test, now with imports left off: the folder itself does not
  // hold it, so it is not found.
  auto without = Get("dev", "/app", "PROD_KEY");
  ASSERT_FALSE(without.has_value());
  EXPECT_EQ(Failure(without.error()), "404 NotFound Secret not found");
}

TEST_F(ReadTest, GetSecretByNameFailures) {
  struct Want {
    const char* name;
    errutil::Result<GetSecretByNameResult> got;
    const char* failure;
  };
  // Every Get runs while this list is built, before the first check and before the updates further
  // down change any rows. The braces copy their elements into the vector, so the result type has
  // to be copyable.
  const std::vector<Want> cases = {
      {"environment", Get("nope", "/", "DB_HOST"), "404 NotFound Environment not found"},
      {"deleted environment", Get("old", "/", "X"), "404 NotFound Environment not found"},
      {"folder", Get("dev", "/nope", "DB_HOST"), "404 NotFound Folder not found"},
      {"empty part", Get("dev", "a//b", "DB_HOST"), "404 NotFound Folder not found"},
      {"letter case", Get("dev", "/", "db_host"), "404 NotFound Secret not found"},
      // No owner given: only owner-less personal rows, of which there are none.
      {"personal without user", Get("dev", "/", "API_KEY", false, "personal"),
       "404 NotFound Secret not found"},
  };
  for (const Want& c : cases) {
    ASSERT_FALSE(c.got.has_value()) << c.name;
    EXPECT_EQ(Failure(c.got.error()), c.failure) << c.name;
  }

  // A personal row without owner is nobody's.
  ASSERT_TRUE(test_db_->Exec(R"(UPDATE secrets_v2 SET "userId" = NULL WHERE key = 'API_KEY'
                                AND "userId" = 'b0000000-0000-4000-8000-000000000002')"));
  // Here neither the request nor the row names a user. The 403 in place of a 404 shows that the
  // look-up did find the row and that the owner check turned it away.
  auto orphan = Get("dev", "/", "API_KEY", false, "personal");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(Failure(orphan.error()),
            "403 ForbiddenError Cannot access personal secret belonging to another user");

  ASSERT_TRUE(test_db_->Exec(
      R"(UPDATE secrets_v2 SET "encryptedValue" = '\x0102' WHERE key = 'APP_ONLY')"));
  // The stored value is now two bytes that do not decrypt, which fails a read by name outright.
  // The listing test further down meets the same damage and still succeeds.
  auto corrupt = Get("dev", "/app", "APP_ONLY");
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(Failure(corrupt.error()), "500 InternalServerError Failed to decrypt secret value");
  // Failure() shows only the application error's message. The wrapped detail, with the secret's
  // ID, has to be looked for in Text().
  EXPECT_NE(corrupt.error().Text().find("GetSecretByName(secretId="), std::string::npos);
}

TEST_F(ReadTest, ListSecretsWithImports) {
  auto listed = List("/app");
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  EXPECT_EQ(Shown(Of(listed->DirectSecrets)),
            (std::vector<std::string>{"dev:/app APP_ONLY=app-value", "dev:/app DB_HOST=app-db"}));
  EXPECT_EQ(
      Shown(Of(listed->ImportedSecrets)),
      (std::vector<std::string>{"prod:/app PROD_KEY=prod-value", "dev:/shared SHARED_KEY=shared"}));
  for (const ProcessedSecret& s : listed->ImportedSecrets) {
    EXPECT_TRUE(s.IsImported);
    // Both secrets name dev:/app, the listed folder that holds the imports, although their rows
    // live in prod:/app and dev:/shared.
    EXPECT_EQ(s.ImportFolderID, kDevApp);
    EXPECT_EQ(s.ImportPath, s.SecretPath);
    EXPECT_EQ(s.ImportEnvironment, s.Environment);
  }
  // Three steps but only two groups of imported secrets: the last step leads back to dev:/app,
  // whose rows are already listed as direct.
  ASSERT_EQ(listed->Imports.size(), 3u);
  // Direct first, then the imported groups from the last step to the first.
  EXPECT_EQ(
      Shown(listed->AllSecrets()),
      (std::vector<std::string>{"dev:/app APP_ONLY=app-value", "dev:/app DB_HOST=app-db",
                                "dev:/shared SHARED_KEY=shared", "prod:/app PROD_KEY=prod-value"}));
}

TEST_F(ReadTest, ListSecretsRecursiveFilteredAndPersonal) {
  auto all = List("/", /*recursive=*/true, kAlice);
  ASSERT_TRUE(all.has_value()) << all.error().Text();
  // Alice's personal API_KEY is listed beside the shared one, while Bob's, which the fixture also
  // holds, is absent. REF keeps its "${DB_HOST}" text, since listing does not expand references.
  EXPECT_EQ(Sorted(Shown(Of(all->DirectSecrets))),
            Sorted({"dev:/ API_KEY=shared-key", "dev:/ API_KEY=alice-key",
                    "dev:/app APP_ONLY=app-value", "dev:/ DB_HOST=db.internal",
                    "dev:/app DB_HOST=app-db", "dev:/ EMPTY=", "dev:/ REF=${DB_HOST}:5432",
                    "dev:/__reserve_replication_c0000000-0000-4000-8000-000000000001 "
                    "REPLICATED=replica",
                    "dev:/shared SHARED_KEY=shared", "dev:/ api_url=https://api.internal"}));
  // Lowercase letters follow uppercase ones in byte order, so "api_url" comes after even
  // "SHARED_KEY". An order that ignored case would put it near the front.
  EXPECT_EQ(all->DirectSecrets.back().Secret.Key, "api_url");  // keys in byte order
  // Import targets in dev are listed themselves; prod:/app is not.
  EXPECT_EQ(Shown(Of(all->ImportedSecrets)),
            std::vector<std::string>{"prod:/app PROD_KEY=prod-value"});

  auto tagged = List("/", false, std::nullopt, {"backend"});
  ASSERT_TRUE(tagged.has_value()) << tagged.error().Text();
  EXPECT_EQ(Shown(Of(tagged->DirectSecrets)),
            (std::vector<std::string>{"dev:/ DB_HOST=db.internal", "dev:/ REF=${DB_HOST}:5432"}));
  // The row brings its tags along, so the slug that was filtered on can be read back from the
  // result.
  EXPECT_EQ(tagged->DirectSecrets[0].TagSlugs(), std::vector<std::string>{"backend"});

  // Filters by a metadata key and its value; of the secrets in the root folder only DB_HOST
  // carries this pair.
  auto by_meta = List("/", false, std::nullopt, {}, {{"tier", "gold"}});
  ASSERT_TRUE(by_meta.has_value());
  EXPECT_EQ(Shown(Of(by_meta->DirectSecrets)),
            std::vector<std::string>{"dev:/ DB_HOST=db.internal"});

  auto missing = List("/nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(Failure(missing.error()), "404 NotFound Folder not found");
  // The path is part of the wrapped detail, not of the message that Failure() shows.
  EXPECT_NE(missing.error().Text().find("ListSecrets: path=/nope"), std::string::npos);
}

TEST_F(ReadTest, AListedSecretThatDoesNotDecryptIsListedEmpty) {
  ASSERT_TRUE(test_db_->Exec(
      R"(UPDATE secrets_v2 SET "encryptedValue" = '\x0102' WHERE key = 'PROD_KEY')"));
  auto listed = List("/app");
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  // The damaged secret stays in its place with nothing after the "=". It comes first because
  // PROD_KEY sorts before SHARED_KEY.
  EXPECT_EQ(Shown(Of(listed->ImportedSecrets))[0], "prod:/app PROD_KEY=");
}

TEST_F(ReadTest, FetchAbsoluteSecrets) {
  // Needed only for the folder tree and cipher pair that Fetch borrows; the secret itself plays no
  // part.
  auto got = Get("dev", "/", "DB_HOST");
  ASSERT_TRUE(got.has_value());
  // Seven references give six secrets. The unknown environment and the missing folder drop out
  // without an error, which leaves five, and API_KEY matches two rows: the shared one and Bob's.
  std::vector<ProcessedSecret> fetched = Fetch(*got,
                                               {{"dev", "/", "DB_HOST"},
                                                {"dev", "/app/", "DB_HOST"},
                                                {"dev", "/app", "DB_HOST"},
                                                {"prod", "/app", "PROD_KEY"},
                                                {"nope", "/", "DB_HOST"},
                                                {"dev", "/missing", "DB_HOST"},
                                                {"dev", "/", "API_KEY"}},
                                               kBob);
  // In query order (by key); the path as the reference wrote it (a row wanted
  // under two spellings of its folder comes back under each); the personal
  // secret of the user beside the shared one.
  EXPECT_EQ(Sorted(Shown(Of(fetched))),
            Sorted({"dev:/ API_KEY=shared-key", "dev:/ API_KEY=bob-key",
                    "dev:/ DB_HOST=db.internal", "dev:/app/ DB_HOST=app-db",
                    "dev:/app DB_HOST=app-db", "prod:/app PROD_KEY=prod-value"}));
  // With no references the call returns before it reads anything.
  EXPECT_TRUE(Fetch(*got, {}, std::nullopt).empty());
}

}  // namespace
}  // namespace kolvarine::secret
