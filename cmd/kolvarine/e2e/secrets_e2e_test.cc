// The four secret-read routes of the real kolvarine-api over HTTP: the fixture
// project (testdata/secretmanager) with its secrets written encrypted under the
// run's ENCRYPTION_KEY, callers of each token kind holding project roles, and the
// answers compared as parsed JSON, a few byte for byte.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cmd/kolvarine-seed/seed.h"
#include "cmd/kolvarine/e2e/server_fixture.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/service.h"

namespace kolvarine::e2e {
namespace {

namespace json = boost::json;

// The literals are dereferenced unchecked, so they must be well-formed UUIDs. Alice's has to match
// a user row of fixture.sql: the UPDATE in SetUp would otherwise change no row and still succeed.
const uuid::UUID kOrgOne = *uuid::UUID::Parse("a0000000-0000-4000-8000-000000000001");
const uuid::UUID kOrgTwo = *uuid::UUID::Parse("a0000000-0000-4000-8000-000000000002");
const uuid::UUID kAlice = *uuid::UUID::Parse("b0000000-0000-4000-8000-000000000001");

// A file that cannot be opened gives an empty string, not an error, so a wrong name shows up
// later, in whatever reads the text.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KOLVARINE_SOURCE_DIR) + "/testdata/secretmanager/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SecretsServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // An ASSERT that fails in the base SetUp returns from that function alone; without this check
    // the next line would go through a null db_.
    if (IsSkipped() || HasFatalFailure()) return;
    // The test's own handle on the database that the server gets as DB_CONNECTION_URI; rows
    // written through it are what the server reads.
    pg_ = db_->NewDB();
    ASSERT_TRUE(db_->Exec(Fixture("fixture.sql")).has_value());
    auto file = seed::ParseSeedFile(Fixture("secrets.json"));
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    WriteSecrets(*file);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db_->Exec(Fixture("after-secrets.sql")).has_value());

    // Alice (of the fixture) may sign in; she is a viewer of proj-one.
    Exec(R"(UPDATE users SET "isAccepted" = true WHERE id = @id)", {{"id", kAlice}});
    // Alice comes from the fixture and not from AddUser, so her struct is filled by hand; the
    // session id set here must be the one inserted below for her token to name a stored session.
    alice_.id = kAlice;
    alice_.session_id = uuid::UUID::NewRandom();
    Exec(R"(INSERT INTO auth_token_sessions (id, "userId", "accessVersion") VALUES (@s, @u, 1))",
         {{"s", alice_.session_id}, {"u", kAlice}});
    Exec(R"(INSERT INTO memberships (scope, "scopeOrgId", "actorUserId", status)
            VALUES ('organization', @org, @u, 'accepted'))",
         {{"org", kOrgOne}, {"u", kAlice}});
    Member("actorUserId", kAlice, "viewer");

    auto describer = authtest::AddUser(pg_->Primary(), kOrgOne);
    ASSERT_TRUE(describer.has_value());
    describer_ = *describer;
    // May describe secrets but holds no "read", which is what makes the server refuse or mask
    // values for this caller.
    Member("actorUserId", describer_.id, "custom", R"([["describeSecret", "secrets"]])");

    auto fenced = authtest::AddUser(pg_->Primary(), kOrgOne);
    ASSERT_TRUE(fenced.has_value());
    fenced_ = *fenced;
    // The first rule grants reading everywhere; the second, with a path condition and a trailing
    // 1, turns into a denial for /app. Both are needed to show that a denial wins over a wider
    // grant.
    Member("actorUserId", fenced_.id, "custom",
           R"([["read", "secrets"], ["read", "secrets", {"secretPath": {"$glob": "/app"}}, 1]])");

    auto machine = authtest::AddIdentity(pg_->Primary(), kOrgOne);
    ASSERT_TRUE(machine.has_value());
    machine_ = *machine;
    Member("actorIdentityId", machine_.id, "viewer");

    auto service = authtest::AddServiceToken(pg_->Primary(), "proj-one");
    ASSERT_TRUE(service.has_value());
    service_ = *service;
    // Replaces the scopes and permissions the helper stored: read alone, in dev, at any depth of
    // folders.
    Exec(R"(UPDATE service_tokens SET scopes = '[{"environment": "dev", "secretPath": "/**"}]',
                   permissions = '{read}' WHERE id = @id)",
         {{"id", service_.id}});

    // Started once the rows above exist. Tests may still add users and secrets through pg_
    // afterwards, as the reference test does with CROSS.
    server_ = StartServer();
    ASSERT_NE(server_, nullptr);
  }

  // A failed ASSERT leaves this helper but not its caller, which runs on unless it checks
  // HasFatalFailure. When that happens during SetUp, GoogleTest does not run the test body.
  void Exec(std::string_view sql, const pg::Args& args = {}) {
    auto r = pg_->Primary().Exec(context::Context::Background(), sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  // A project membership of proj-one with one role (a custom one holds `rules`).
  void Member(std::string_view actor_column, const uuid::UUID& actor, std::string_view role,
              std::string_view rules = "") {
    // The id is chosen here so that the role row below can point at the membership without reading
    // it back.
    const uuid::UUID membership = uuid::UUID::NewRandom();
    // A column name cannot be a bound parameter, so it is formatted into the SQL; pass a literal
    // such as "actorUserId" or "actorIdentityId". The values all go through args.
    Exec(fmt::format(R"(INSERT INTO memberships (id, scope, "scopeOrgId", "scopeProjectId", "{}")
                        VALUES (@m, 'project', @org, 'proj-one', @actor))",
                     actor_column),
         {{"m", membership}, {"org", kOrgOne}, {"actor", actor}});
    // Stays empty for a built-in role, which stores a NULL customRoleId. Passing "custom" as the
    // role without rules would leave the membership pointing at no role row.
    std::optional<uuid::UUID> custom;
    if (!rules.empty()) {
      custom = uuid::UUID::NewRandom();
      // The random id also serves as name and slug, so several custom roles can live in proj-one
      // without clashing.
      Exec(R"(INSERT INTO roles (id, name, slug, permissions, "projectId")
              VALUES (@id, @name, @name, @rules::jsonb, 'proj-one'))",
           {{"id", *custom}, {"name", custom->String()}, {"rules", rules}});
    }
    Exec(R"(INSERT INTO membership_roles ("membershipId", role, "customRoleId")
            VALUES (@m, @role, @custom))",
         {{"m", membership}, {"role", role}, {"custom", custom}});
  }

  // Writes `file`'s secrets encrypted under the run's ENCRYPTION_KEY.
  void WriteSecrets(const seed::SeedFile& file) {
    // Errors logged while seeding go to a memory buffer and stay out of the test output; failures
    // surface through the ASSERTs below.
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
        std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
    kms::Deps deps;
    deps.db = pg_.get();
    // Must be the same settings_ entry that StartServer passes to the program, or the server could
    // not decrypt what is written here.
    deps.config.ENCRYPTION_KEY = settings_["ENCRYPTION_KEY"];
    auto kms = kms::NewService(context::Context::Background(), logger, std::move(deps));
    ASSERT_TRUE(kms.has_value()) << kms.error().Text();
    ASSERT_TRUE((*kms)->Start(context::Context::Background(), false).has_value());
    auto written = seed::WriteSecrets(context::Context::Background(), logger, *pg_, **kms, file);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    (*kms)->Close();
  }

  // Signed with the AUTH_SECRET the server was started with. For a user of another organisation
  // pass `org` too, since the default puts kOrgOne in the claims.
  std::string UserToken(const authtest::User& user, const uuid::UUID& org = kOrgOne) {
    return authtest::Sign(authtest::UserClaims(user, org), settings_["AUTH_SECRET"]);
  }
  std::string Alice() { return UserToken(alice_); }

  // An empty token sends no Authorization header at all, which is how the 401 case is made.
  HTTPAnswer Get(const std::string& token, const std::string& target) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return Do("GET", target, "", headers);
  }
  // A body that is not JSON records a failure and yields a null value; a later at() on it throws,
  // which GoogleTest reports as a failure of the test.
  static json::value Parse(const HTTPAnswer& a) {
    boost::system::error_code ec;
    json::value v = json::parse(a.body, ec);
    EXPECT_FALSE(ec) << a.body;
    return v;
  }
  static std::string Message(const HTTPAnswer& a) {
    return std::string(Parse(a).at("message").as_string());
  }
  // One "key=value" string per secret, in the order of the answer, so an empty value gives
  // "EMPTY=". An answer without a "secrets" member becomes a single element holding the body, so
  // that a failed comparison prints what the server said.
  static std::vector<std::string> Keys(const HTTPAnswer& a) {
    std::vector<std::string> out;
    const json::value v = Parse(a);
    if (!v.is_object() || !v.as_object().contains("secrets")) return {"answer " + a.body};
    for (const auto& s : v.at("secrets").as_array()) {
      out.push_back(std::string(s.at("secretKey").as_string()) + "=" +
                    std::string(s.at("secretValue").as_string()));
    }
    return out;
  }

  // Members are destroyed in reverse order, and before those of the base class: the server process
  // goes first, then this handle, then the test database.
  std::unique_ptr<pg::DB> pg_;
  authtest::User alice_, describer_, fenced_;
  authtest::MachineIdentity machine_;
  authtest::ServiceToken service_;
  std::unique_ptr<ChildProcess> server_;
};

// Names no secretPath, which means the root folder, and ends inside the query string so that tests
// can append "&name=value".
const std::string kList = "/api/v4/secrets?projectId=proj-one&environment=dev";

TEST_F(SecretsServerTest, EachTokenKindListsTheFolder) {
  // The comparison covers order and completeness as well as values. Keys come in byte order, hence
  // "api_url" after "REF", and REF is already expanded from its reference to DB_HOST.
  const std::vector<std::string> want = {"API_KEY=shared-key", "DB_HOST=db.internal",
                                         "EMPTY=", "REF=db.internal:5432",
                                         "api_url=https://api.internal"};
  EXPECT_EQ(Keys(Get(Alice(), kList)), want);
  EXPECT_EQ(Keys(Get(authtest::Sign(authtest::IdentityClaims(machine_, kOrgOne),
                                    settings_["AUTH_SECRET"]),
                     kList)),
            want);
  // The service token is sent as it was issued; the user and identity tokens are claims signed by
  // the test.
  EXPECT_EQ(Keys(Get(service_.token, kList)), want);
  EXPECT_EQ(Get("", kList).status, 401);
}

TEST_F(SecretsServerTest, ReadByNameByteForByte) {
  HTTPAnswer a = Get(Alice(), "/api/v4/secrets/EMPTY?projectId=proj-one&environment=dev");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  json::value v = Parse(a);
  // The id and the two times differ from run to run, so they are taken from the answer and put
  // back into the expected text. This checks their place and that "_id" repeats "id", but not
  // their values.
  const std::string id(v.at("secret").at("id").as_string());
  const std::string created(v.at("secret").at("createdAt").as_string());
  const std::string updated(v.at("secret").at("updatedAt").as_string());
  EXPECT_EQ(a.body, R"({"secret":{"id":")" + id + R"(","_id":")" + id +
                        R"(","workspace":"proj-one","environment":"dev","version":1,)"
                        R"("type":"shared","secretKey":"EMPTY","secretValue":"",)"
                        R"("secretComment":"","skipMultilineEncoding":true,"createdAt":")" +
                        created + R"(","updatedAt":")" + updated +
                        R"(","isRotatedSecret":false,"secretPath":"/",)"
                        R"("secretValueHidden":false}})"
                        "\n");
}

TEST_F(SecretsServerTest, DescribeOnlyAndADenyRuleOnAPath) {
  const std::string describer = UserToken(describer_);
  const std::string by_name = "/api/v4/secrets/DB_HOST?projectId=proj-one&environment=dev";
  // Without viewSecretValue the route is asked for the value, so a describe-only caller is refused
  // outright instead of being given a mask.
  HTTPAnswer refused = Get(describer, by_name);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(Message(refused), "Read value denied");
  HTTPAnswer hidden = Get(describer, by_name + "&viewSecretValue=false");
  ASSERT_EQ(hidden.status, 200) << hidden.body;
  EXPECT_NE(hidden.body.find(R"("secretValue":"\u003chidden-by-kolvarine\u003e")"),
            std::string::npos);
  EXPECT_EQ(Parse(hidden).at("secret").at("secretValueHidden"), true);
  // The list masks the values without being asked to, unlike the read by name. The parsed value
  // needs a name of its own: looping over a member of a temporary would leave the loop with a
  // dangling reference.
  const json::value listed = Parse(Get(describer, kList));
  for (const auto& s : listed.at("secrets").as_array()) {
    EXPECT_EQ(s.at("secretValue"), "<hidden-by-kolvarine>");
  }

  // The deny rule on /app holds however the path is written.
  const std::string fenced = UserToken(fenced_);
  for (const char* path : {"/app", "app", "//app", "/app/"}) {
    HTTPAnswer a = Get(fenced, std::string("/api/v4/secrets/APP_ONLY?projectId=proj-one&"
                                           "environment=dev&secretPath=") +
                                   path);
    EXPECT_EQ(a.status, 403) << path << ": " << a.body;
  }
  // The control for the loop above: the same caller reads a secret of the root folder, so the 403s
  // come from the rule on /app and not from a missing grant.
  EXPECT_EQ(Get(fenced, by_name).status, 200);
}

TEST_F(SecretsServerTest, ImportsReferencesAndRecursion) {
  HTTPAnswer app = Get(Alice(), kList + "&secretPath=/app");
  ASSERT_EQ(app.status, 200) << app.body;
  json::value v = Parse(app);
  // An ASSERT, since the next lines index into the array.
  ASSERT_EQ(v.at("imports").as_array().size(), 2u);
  EXPECT_EQ(v.at("imports").at(0).at("environment"), "prod");
  EXPECT_EQ(v.at("imports").at(0).at("secrets").at(0).at("secretValue"), "prod-value");

  HTTPAnswer ref = Get(Alice(), "/api/v4/secrets/REF?projectId=proj-one&environment=dev");
  EXPECT_EQ(Parse(ref).at("secret").at("secretValue"), "db.internal:5432");

  HTTPAnswer all = Get(Alice(), kList + "&recursive=true");
  ASSERT_EQ(all.status, 200);
  std::vector<std::string> paths;
  const json::value all_secrets = Parse(all);
  for (const auto& s : all_secrets.at("secrets").as_array()) {
    paths.emplace_back(s.at("secretPath").as_string());
  }
  // Looks for one secret from each of two subfolders; neither the order nor the full set is
  // checked here.
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/shared"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/app"), paths.end());
}

TEST_F(SecretsServerTest, RawRoutesResolveTheProjectAndEveryBadRequest) {
  const std::string raw = "/api/v3/secrets/raw";
  EXPECT_EQ(Get(Alice(), raw + "?workspaceId=proj-one&environment=dev").status, 200);
  EXPECT_EQ(Get(Alice(), raw + "?workspaceSlug=one&environment=dev").status, 200);
  struct Case {
    std::string target;
    int status;
    std::string message;
  } cases[] = {
      {raw + "?workspaceSlug=nope&environment=dev", 404, "Project not found"},
      {raw + "/DB_HOST?environment=dev", 400, "Either workspaceId or workspaceSlug is required"},
      {raw + "?workspaceId=proj-one", 400, "Environment is required"},
      {"/api/v4/secrets?environment=dev", 400, "projectId is required"},
      {"/api/v4/secrets/X?environment=dev", 400, "ProjectID is required"},
      {"/api/v4/secrets/X?projectId=p&environment=dev&type=Shared", 400,
       "Type.Enum must be a valid GetSecretByNameV4QueryType value, got: Shared"},
      {raw + "/X?type=Shared", 400,
       "Type.Enum must be a valid GetSecretByNameRawV3QueryType value, got: Shared"},
      {kList + "&viewSecretValue=yes", 400,
       "Invalid format for parameter viewSecretValue: \"yes\" is not a boolean"},
      {"/api/v4/secrets/X?projectId=p&environment=dev&version=abc", 400,
       "Invalid format for parameter version: \"abc\" is not a 64-bit integer"},
  };
  // The case "/X?type=Shared" names neither project nor environment and still gets the type
  // message, so the enum check comes before the required-parameter checks. It is also
  // case-sensitive: answers spell the type "shared".
  for (const Case& c : cases) {
    HTTPAnswer a = Get(Alice(), c.target);
    EXPECT_EQ(a.status, c.status) << c.target << ": " << a.body;
    EXPECT_EQ(Message(a), c.message) << c.target;
  }
  // Another organisation's caller does not find proj-three by its slug.
  auto stranger = authtest::AddUser(pg_->Primary(), kOrgTwo);
  ASSERT_TRUE(stranger.has_value());
  // The slug is looked up within the caller's organisation, so the answer is 404 and not 403.
  EXPECT_EQ(Get(UserToken(*stranger, kOrgTwo), raw + "?workspaceSlug=three&environment=dev").status,
            404);
}

// A reference to a secret of another environment that the caller may not read
// fails the whole request on each of the four routes, while a caller who may
// read it sees the value expanded.
TEST_F(SecretsServerTest, ADeniedReferenceToAnotherEnvironmentAnswers403) {
  // The reference reads as environment, folder, key: PROD_KEY in folder app of prod, whose value
  // is "prod-value".
  auto extra = seed::ParseSeedFile(R"({"projectId": "proj-one", "secrets": [
      {"environment": "dev", "key": "CROSS", "value": "db=${prod.app.PROD_KEY}"}]})");
  ASSERT_TRUE(extra.has_value()) << extra.error().Text();
  WriteSecrets(*extra);
  if (HasFatalFailure()) return;
  auto dev_only = authtest::AddUser(pg_->Primary(), kOrgOne);
  ASSERT_TRUE(dev_only.has_value());
  // Reads CROSS itself, which lives in dev, but not the prod secret it refers to.
  Member("actorUserId", dev_only->id, "custom", R"([["read", "secrets", {"environment": "dev"}]])");
  const std::string token = UserToken(*dev_only);

  const std::string by_name = "/api/v4/secrets/CROSS?projectId=proj-one&environment=dev";
  HTTPAnswer allowed = Get(Alice(), by_name);
  ASSERT_EQ(allowed.status, 200) << allowed.body;
  EXPECT_EQ(Parse(allowed).at("secret").at("secretValue"), "db=prod-value");

  // The reqId is the X-Request-Id that Do adds to its requests, and the newline belongs to the
  // body.
  const std::string denied_body = R"({"reqId":"e2e-req","statusCode":403,"error":"ForbiddenError",)"
                                  R"("message":"Permission denied for secret reference expansion"})"
                                  "\n";
  // The list routes fail as a whole because CROSS sits in the folder they list. The literals are
  // wrapped in std::string so that the braced list has a single element type.
  for (const std::string& target :
       {by_name, kList,
        std::string("/api/v3/secrets/raw/CROSS?workspaceId=proj-one&environment=dev"),
        std::string("/api/v3/secrets/raw?workspaceSlug=one&environment=dev")}) {
    HTTPAnswer denied = Get(token, target);
    EXPECT_EQ(denied.status, 403) << target;
    EXPECT_EQ(denied.Header("Content-Type"), "application/json") << target;
    EXPECT_EQ(denied.body, denied_body) << target;
  }

  // The viewer's list expands it too; the dev-only caller reads it unexpanded, with
  // the reference kept as text.
  HTTPAnswer listed = Get(Alice(), kList);
  ASSERT_EQ(listed.status, 200) << listed.body;
  const std::vector<std::string> keys = Keys(listed);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "CROSS=db=prod-value"), keys.end());
  HTTPAnswer unexpanded = Get(token, by_name + "&expandSecretReferences=false");
  ASSERT_EQ(unexpanded.status, 200) << unexpanded.body;
  EXPECT_EQ(Parse(unexpanded).at("secret").at("secretValue"), "db=${prod.app.PROD_KEY}");
}

// With rate limiting on, the four routes share the 60-request ceiling of the
// secret reads: the 61st of a client in a window is refused, whichever route it
// asks. The client is an address of a network of the run's own ("X-Real-IP"
// behind trusted proxy headers), so that runs sharing the Redis never share a
// count; the requests wait for a fresh minute so that they fall into one window.
TEST_F(SecretsServerTest, TheSixtyFirstReadOfAClientIsRefusedWhenLimiting) {
  // Settings take effect when a process is spawned, so the server from SetUp is dropped and
  // another started; StartServer also moves port_ to the new one.
  server_.reset();
  settings_["NODE_ENV"] = "production";
  settings_["RATE_LIMIT_ENABLED"] = "true";
  settings_["TRUST_PROXY_HEADERS"] = "true";
  server_ = StartServer();
  ASSERT_NE(server_, nullptr);
  const std::string reads[] = {
      "/api/v4/secrets?projectId=proj-one&environment=dev",
      "/api/v4/secrets/DB_HOST?projectId=proj-one&environment=dev",
      "/api/v3/secrets/raw?workspaceId=proj-one&environment=dev",
      "/api/v3/secrets/raw/DB_HOST?workspaceId=proj-one&environment=dev",
  };
  // Two random bytes make four hex digits, one group of an IPv6 address.
  const std::string client = fmt::format("2001:db8:{}::1", RandomHex(2));
  auto read = [&](int i) {
    return Do("GET", reads[i % 4], "",
              {{"Authorization", "Bearer " + Alice()}, {"X-Real-IP", client}});
  };
  auto now = std::chrono::system_clock::now();
  auto into = now - std::chrono::floor<std::chrono::minutes>(now);
  // A minute that is 40 seconds old or less leaves at least 20 for the 64 requests. At 50 seconds
  // in, the sleep is 10.05 seconds, the extra 50 ms landing just past the boundary.
  if (into > std::chrono::seconds(40)) {
    std::this_thread::sleep_for(std::chrono::minutes(1) - into + std::chrono::milliseconds(50));
  }
  // Fifteen rounds over the four routes against one shared count: the first answer leaves 59, the
  // sixtieth 0.
  for (int i = 0; i < 60; ++i) {
    HTTPAnswer a = read(i);
    ASSERT_EQ(a.status, 200) << reads[i % 4] << ": " << a.body;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "60");
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(59 - i));
  }
  // Requests 61 to 64, one on each route. The remaining count stays at 0, and Retry-After is
  // expected as the full 60 seconds however much of the minute has passed.
  for (int i = 0; i < 4; ++i) {
    HTTPAnswer refused = read(i);
    EXPECT_EQ(refused.status, 429) << reads[i];
    EXPECT_EQ(refused.body,
              R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})");
    EXPECT_EQ(refused.Header("X-RateLimit-Remaining"), "0");
    EXPECT_EQ(refused.Header("Retry-After"), "60");
  }
}

}  // namespace
}  // namespace kolvarine::e2e
