// The four routes through the adapter and the handler, against the fixture
// (testdata/secretmanager) with the real secret and project services, and a
// permission whose rules each test chooses.

#include "internal/server/api/secretmanager/secret/routetest.h"

namespace kolvarine::secretapi {
namespace {

using namespace routetest;

using namespace smtest;
namespace json = boost::json;

// Shared start of the V4 queries; tests append further parameters with "&".
const std::string kV4 = "projectId=proj-one&environment=dev";

// REF holds "${DB_HOST}:5432" and DB_HOST, in the same folder, holds "db.internal", so expansion
// should give "db.internal:5432".
TEST_F(RoutesTest, ReadByNameExpandsReferences) {
  auto a = Get("/api/v4/secrets/REF", kV4);
  ASSERT_EQ(a.status, 200) << a.body;
  const json::object& s = a.parsed.at("secret").as_object();
  EXPECT_EQ(s.at("secretValue"), "db.internal:5432");
  EXPECT_EQ(s.at("secretPath"), "/");
  EXPECT_EQ(s.at("workspace"), "proj-one");
  EXPECT_EQ(s.at("secretValueHidden"), false);
  EXPECT_EQ(a.body.back(), '\n');
  // The permission double keeps the arguments of its last call, which shows what the handler
  // passed on for this caller.
  ASSERT_TRUE(rules_->last_args.has_value());
  EXPECT_EQ(rules_->last_args->ActionProjectType, "secret-manager");
  EXPECT_EQ(rules_->last_args->ActorID, kAlice);

  // Without expansion the reference stays; the reminder and rotation are shown.
  auto plain = Get("/api/v4/secrets/REF", kV4 + "&expandSecretReferences=false");
  EXPECT_EQ(plain.parsed.at("secret").at("secretValue"), "${DB_HOST}:5432");
  auto db = Get("/api/v4/secrets/DB_HOST", kV4);
  EXPECT_EQ(db.parsed.at("secret").at("secretReminderNote"), "rotate soon");
  EXPECT_EQ(db.parsed.at("secret").at("isRotatedSecret"), true);

  // A path with a trailing slash reads the folder; the path is reported as given.
  auto app = Get("/api/v4/secrets/DB_HOST", kV4 + "&secretPath=/app/");
  ASSERT_EQ(app.status, 200) << app.body;
  EXPECT_EQ(app.parsed.at("secret").at("secretValue"), "app-db");
  EXPECT_EQ(app.parsed.at("secret").at("secretPath"), "/app");
}

// The read rule set first stays in force to the end; the describe rule is added later, so the last
// request is denied both ways.
TEST_F(RoutesTest, DescribeOnlyAndDenied) {
  rules_->read = [](auto, auto, auto key, auto&) { return key != "DB_HOST"; };
  auto refused = Get("/api/v4/secrets/DB_HOST", kV4);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.Message(), "Read value denied");
  auto hidden = Get("/api/v4/secrets/DB_HOST", kV4 + "&viewSecretValue=false");
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  // Looked for in the raw body, because parsing would turn the escaped angle brackets back into
  // plain ones.
  EXPECT_NE(hidden.body.find(R"("secretValue":"\u003chidden-by-kolvarine\u003e")"),
            std::string::npos);
  EXPECT_EQ(hidden.parsed.at("secret").at("secretValueHidden"), true);
  // A reference to a secret of the same folder that may not be read is unknown.
  auto ref = Get("/api/v4/secrets/REF", kV4);
  ASSERT_EQ(ref.status, 200);
  EXPECT_EQ(ref.parsed.at("secret").at("secretValue"), ":5432");

  // With describing denied as well, the describe message is expected: that check comes first, and
  // asking for no value does not get past it.
  rules_->describe = [](auto, auto, auto key, auto&) { return key != "DB_HOST"; };
  auto none = Get("/api/v4/secrets/DB_HOST", kV4 + "&viewSecretValue=false");
  EXPECT_EQ(none.status, 403);
  EXPECT_EQ(none.Message(), "Permission denied to access this secret");
}

TEST_F(RoutesTest, PermissionsAreCheckedOnTheCanonicalPath) {
  // The rule denies the exact text "/app" only, so a 403 for another spelling shows that the path
  // was brought into that form before the check.
  rules_->describe = [](auto, auto path, auto, auto&) { return path != "/app"; };
  for (const char* written : {"/app", "app", "//app", "/app//", "app/"}) {
    // Cleared for each spelling, so that the first recorded path belongs to this request.
    rules_->paths.clear();
    auto a = Get("/api/v4/secrets/APP_ONLY", kV4 + "&secretPath=" + written);
    EXPECT_EQ(a.status, 403) << written << " " << a.body;
    ASSERT_FALSE(rules_->paths.empty());
    EXPECT_EQ(rules_->paths[0], "/app") << written;
  }
  // A list does not refuse: secrets that may not be described are dropped, which leaves a 200 with
  // an empty array.
  auto listed = Get("/api/v4/secrets", kV4 + "&secretPath=//app");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.parsed.at("secrets").as_array().empty());
}

TEST_F(RoutesTest, ADeniedReferenceToAnotherEnvironmentIs403) {
  // These references name environment, folders and key, so they reach outside the secret's own
  // folder. NONE does not exist, which is why NESTED should shrink to "<>".
  Write({Spec("/app", "CROSS", "${prod.app.PROD_KEY}"),
         Spec("/app", "NESTED", "<${dev.app.api.NONE}>")});
  auto allowed = Get("/api/v4/secrets/CROSS", kV4 + "&secretPath=/app");
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(allowed.parsed.at("secret").at("secretValue"), "prod-value");
  auto missing = Get("/api/v4/secrets/NESTED", kV4 + "&secretPath=/app");
  EXPECT_EQ(missing.parsed.at("secret").at("secretValue"), "<>");

  // The same CROSS request as above, now with prod unreadable: a denied reference is an error,
  // while a missing one is just empty text.
  rules_->read = [](auto env, auto, auto, auto&) { return env != "prod"; };
  auto denied = Get("/api/v4/secrets/CROSS", kV4 + "&secretPath=/app");
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.Message(), "Permission denied for secret reference expansion");
  // CROSS is only one of the secrets in the folder, yet its denied reference fails the whole list,
  // because expansion runs before filtering.
  auto list = Get("/api/v4/secrets", kV4 + "&secretPath=/app");
  EXPECT_EQ(list.status, 403);
}

TEST_F(RoutesTest, TypesAndImportsOnTheReadRoutes) {
  // A user may ask for the personal secret of a key, and gets Alice's value rather than the shared
  // one.
  auto mine = Get("/api/v4/secrets/API_KEY", kV4 + "&type=personal");
  ASSERT_EQ(mine.status, 200) << mine.body;
  EXPECT_EQ(mine.parsed.at("secret").at("secretValue"), "alice-key");
  // A machine identity asking for its personal secret gets the shared one.
  auto machine = Get("/api/v4/secrets/API_KEY", kV4 + "&type=personal", Caller("identity", kBob));
  EXPECT_EQ(machine.parsed.at("secret").at("secretValue"), "shared-key");

  // Raw V3 leaves imports out by default, so a key that lives only in an imported folder is not
  // found until include_imports is set.
  const std::string raw = "workspaceId=proj-one&environment=dev&secretPath=/app";
  auto absent = Get("/api/v3/secrets/raw/PROD_KEY", raw);
  EXPECT_EQ(absent.status, 404);
  EXPECT_EQ(absent.Message(), "Secret not found");
  auto found = Get("/api/v3/secrets/raw/PROD_KEY", raw + "&include_imports=true");
  ASSERT_EQ(found.status, 200) << found.body;
  // An imported secret reports the environment it lives in, not the one that was asked for.
  EXPECT_EQ(found.parsed.at("secret").at("environment"), "prod");
  EXPECT_EQ(found.parsed.at("secret").at("secretPath"), "/app");
  // The V4 route looks in the imports unless told not to.
  EXPECT_EQ(Get("/api/v4/secrets/PROD_KEY", kV4 + "&secretPath=/app").status, 200);
  EXPECT_EQ(Get("/api/v4/secrets/PROD_KEY", kV4 + "&secretPath=/app&includeImports=false").status,
            404);
}

TEST_F(RoutesTest, RawRoutesResolveTheProject) {
  // Shared and personal side by side (the two of one key in no fixed order).
  auto by_slug = Get("/api/v3/secrets/raw", "workspaceSlug=one&environment=dev").Listed();
  // Only the first two entries, both API_KEY, come in no fixed order; sorting just those still
  // checks the order of the rest.
  std::sort(by_slug.begin(), by_slug.begin() + 2);
  EXPECT_EQ(by_slug, (std::vector<std::string>{
                         "API_KEY=alice-key", "API_KEY=shared-key", "DB_HOST=db.internal",
                         "EMPTY=", "REF=db.internal:5432", "api_url=https://api.internal"}));
  // The slug is resolved within the caller's organisation, which differs here from the default
  // caller's.
  auto other_org = Get("/api/v3/secrets/raw", "workspaceSlug=three&environment=dev",
                       Caller("user", kAlice, kOrgTwo));
  EXPECT_EQ(other_org.status, 404);
  EXPECT_EQ(other_org.Message(), "Project not found");
  // The project is resolved before anything else is checked, so this error comes from the project
  // service.
  auto neither = Get("/api/v3/secrets/raw/DB_HOST", "environment=dev");
  EXPECT_EQ(neither.status, 400);
  EXPECT_EQ(neither.Message(), "Either workspaceId or workspaceSlug is required");
  // An empty environment is expected to be answered like an absent one.
  auto no_env = Get("/api/v3/secrets/raw", "workspaceId=proj-one&environment=");
  EXPECT_EQ(no_env.status, 400);
  EXPECT_EQ(no_env.Message(), "Environment is required");
  // No environment is given either, but the project is resolved first, so its error is the one
  // reported.
  EXPECT_EQ(Get("/api/v3/secrets/raw", "workspaceSlug=nope").Message(), "Project not found");

  auto anonymous = Get("/api/v4/secrets", kV4, nullptr);
  EXPECT_EQ(anonymous.status, 401);
}

TEST_F(RoutesTest, ListsFilterHideAndMergePersonalOverrides) {
  // Shared only, in key order.
  EXPECT_EQ(Get("/api/v4/secrets", kV4).Listed(),
            (std::vector<std::string>{"API_KEY=shared-key", "DB_HOST=db.internal", "EMPTY=",
                                      "REF=db.internal:5432", "api_url=https://api.internal"}));
  // Alice's personal API_KEY takes the place of the shared one instead of standing beside it, so
  // there are still five entries.
  EXPECT_EQ(Get("/api/v4/secrets", kV4 + "&includePersonalOverrides=true").Listed(),
            (std::vector<std::string>{"API_KEY=alice-key", "DB_HOST=db.internal", "EMPTY=",
                                      "REF=db.internal:5432", "api_url=https://api.internal"}));

  // "+" is a space in a query, so this text is " backend ,,": one slug after trimming, with the
  // empty pieces dropped.
  auto tagged = Get("/api/v4/secrets", kV4 + "&tagSlugs=+backend+,,");
  EXPECT_EQ(tagged.Listed(),
            (std::vector<std::string>{"DB_HOST=db.internal", "REF=db.internal:5432"}));
  EXPECT_EQ(tagged.parsed.at("secrets").at(0).at("tags").as_array().size(), 1u);
  // "%3D" is an encoded "=", so the filter arrives as "key=tier,value=gold".
  EXPECT_EQ(Get("/api/v4/secrets", kV4 + "&metadataFilter=key%3Dtier,value%3Dgold").Listed(),
            std::vector<std::string>{"DB_HOST=db.internal"});
  // A filter of blanks only, or a key without value, is no filter.
  EXPECT_EQ(Get("/api/v4/secrets", kV4 + "&tagSlugs=+,+&metadataFilter=key%3Dtier").Listed().size(),
            5u);

  // Describe without read: hidden; no describe: absent.
  rules_->read = [](auto, auto, auto key, auto&) { return key != "EMPTY"; };
  rules_->describe = [](auto, auto, auto key, auto&) { return key != "api_url"; };
  auto narrowed = Get("/api/v4/secrets", kV4);
  EXPECT_EQ(narrowed.Listed(),
            (std::vector<std::string>{"API_KEY=shared-key", "DB_HOST=db.internal",
                                      "EMPTY=<hidden-by-kolvarine>", "REF=db.internal:5432"}));
  EXPECT_EQ(narrowed.parsed.at("secrets").at(2).at("secretValueHidden"), true);
  // One left out in the middle: each after it keeps its own answer.
  rules_->describe = [](auto, auto, auto key, auto&) { return key != "DB_HOST"; };
  auto gap = Get("/api/v4/secrets", kV4);
  EXPECT_EQ(gap.Listed(),
            (std::vector<std::string>{"API_KEY=shared-key", "EMPTY=<hidden-by-kolvarine>",
                                      "REF=db.internal:5432", "api_url=https://api.internal"}));
  // EMPTY now stands where DB_HOST was and REF follows it. Were read answers tied to positions
  // after the gap, the hidden flag would end up on the wrong secret.
  EXPECT_EQ(gap.parsed.at("secrets").at(1).at("secretValueHidden"), true);
  EXPECT_EQ(gap.parsed.at("secrets").at(2).at("secretValueHidden"), false);
}

TEST_F(RoutesTest, RecursiveListingLeavesOutUnreadableSubfolderSecrets) {
  // Two unreadable secrets: EMPTY in the requested root folder and APP_ONLY one folder below it.
  rules_->read = [](auto, auto path, auto key, auto&) {
    return !(path == "/app" && key == "APP_ONLY") && key != "EMPTY";
  };
  auto a = Get("/api/v4/secrets", kV4 + "&recursive=true");
  ASSERT_EQ(a.status, 200) << a.body;
  std::vector<std::string> listed = a.Listed();
  // In the requested folder itself the unreadable secret stays, with its value hidden.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "EMPTY=<hidden-by-kolvarine>"), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "APP_ONLY=app-value"), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "SHARED_KEY=shared"), 1);
  // The DB_HOST of /app is listed although the root has a secret of the same key, since keys are
  // not merged across folders.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "DB_HOST=app-db"), 1);
}

TEST_F(RoutesTest, ListImportsGroupedByDirectImport) {
  auto a = Get("/api/v4/secrets", kV4 + "&secretPath=/app");
  ASSERT_EQ(a.status, 200) << a.body;
  // The folder's own secrets stay apart from the imported ones, which appear only under "imports".
  EXPECT_EQ(a.Listed(), (std::vector<std::string>{"APP_ONLY=app-value", "DB_HOST=app-db"}));
  const json::array& imports = a.parsed.at("imports").as_array();
  ASSERT_EQ(imports.size(), 2u);
  EXPECT_EQ(imports[0].at("secretPath"), "/app");
  EXPECT_EQ(imports[0].at("environment"), "prod");
  EXPECT_EQ(imports[0].at("folderId").as_string(), kProdApp.String());
  EXPECT_EQ(imports[0].at("secrets").at(0).at("secretKey"), "PROD_KEY");
  // Imported secrets are built by BuildImportSecretRaw, whose record has no creation time.
  EXPECT_FALSE(imports[0].at("secrets").at(0).as_object().contains("createdAt"));
  EXPECT_EQ(imports[1].at("secretPath"), "/shared");
  EXPECT_EQ(imports[1].at("secrets").at(0).at("secretKey"), "SHARED_KEY");

  // An import whose secrets are all filtered out still appears, empty.
  rules_->describe = [](auto env, auto, auto, auto&) { return env != "prod"; };
  auto filtered = Get("/api/v4/secrets", kV4 + "&secretPath=/app");
  EXPECT_EQ(json::serialize(filtered.parsed.at("imports").at(0).at("secrets")), "[]");

  // Once switched off, and once by the raw V3 default: in both cases the key is missing
  // altogether, not an empty array.
  EXPECT_FALSE(Get("/api/v4/secrets", kV4 + "&secretPath=/app&includeImports=false")
                   .parsed.as_object()
                   .contains("imports"));
  EXPECT_FALSE(Get("/api/v3/secrets/raw", "workspaceId=proj-one&environment=dev&secretPath=/app")
                   .parsed.as_object()
                   .contains("imports"));
  // No imports at all: no key either.
  EXPECT_FALSE(Get("/api/v4/secrets", kV4).parsed.as_object().contains("imports"));
}

}  // namespace
}  // namespace kolvarine::secretapi
