// The assumed-privileges cookie over real HTTP, through the wiring's
// authenticator and permission resolution: a loopback server whose one route
// answers what its caller may do with secrets of the project it names.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/config/config.h"
#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/keystore/keystore.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/services.h"
#include "internal/server/server.h"
#include "internal/services/assumeprivilege/service.h"
#include "internal/services/auth/apiauth/authenticator.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/services/permission/secretmanager/checker.h"
#include "internal/services/permission/service.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::api {
namespace {

// Compared as a whole string, so the attributes' order and spelling count too. A browser drops a
// cookie only when the name and Path match the stored one, which is why Path=/api is part of the
// expectation.
constexpr char kClearingCookie[] =
    "kolvarine-project-assume-privileges=; Path=/api; Expires=Thu, 01 Jan 1970 00:00:00 GMT; "
    "Max-Age=0; HttpOnly; Secure; SameSite=Strict";

class AssumePrivilegesHTTPTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(pg, "KV_TEST_PG_URL");
    auto db = pgtest::TestDatabase::Create(pg, /*load_schema=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    test_db_ = std::move(*db);
    db_ = test_db_->NewDB();
    auto org = authtest::AddOrganization(db_->Primary(), "Acme");
    ASSERT_TRUE(org) << org.error().Text();
    org_ = org->id;
    auto user = authtest::AddUser(db_->Primary(), org_);
    ASSERT_TRUE(user) << user.error().Text();
    user_ = *user;
    auto robot = authtest::AddIdentity(db_->Primary(), org_);
    ASSERT_TRUE(robot) << robot.error().Text();
    robot_ = robot->id;

    // In p1 the user may read values in dev and assume the robot's privileges;
    // the robot may read in prod. In p2 the user is a viewer.
    Exec("INSERT INTO projects (id, \"orgId\", type) VALUES ('p1', '" + org_.String() +
         "', 'secret-manager'), ('p2', '" + org_.String() + "', 'secret-manager')");
    // Each packed rule is an action, a subject and, optionally, conditions. The second rule covers
    // secrets in dev alone, so the user's own answer in p1 is "dev=1 prod=0".
    Grant(
        "p1", "actorUserId", user_.id,
        R"([["assume-privileges", "identity"], ["readValue", "secrets", {"environment": "dev"}]])");
    // The mirror image of the user's grant: the robot's answer in p1 is "dev=0 prod=1", so one
    // response body shows whose privileges were applied.
    Grant("p1", "actorIdentityId", robot_, R"([["read", "secrets", {"environment": "prod"}]])");
    // Empty rules select the viewer role, which reads both environments. The resulting "dev=1
    // prod=1" differs from both p1 answers.
    Grant("p2", "actorUserId", user_.id, "");

    auto cfg = std::make_shared<config::Config>();
    cfg->ENCRYPTION_KEY = "0123456789abcdef0123456789abcdef";
    // Must be the secret that signs `bearer_` below, or the authenticator would refuse every
    // probe.
    cfg->AUTH_SECRET = secret_;
    // Only identity tokens with a use limit reach the key-value store; none is sent.
    auto keystore = std::make_shared<keystore::KeyStore>(nullptr);
    auto wired = NewServices(ctx_, {logger_, cfg, db_.get(), nullptr, nullptr, keystore, nullptr});
    ASSERT_TRUE(wired.has_value()) << wired.error().Text();
    wired_ = std::move(*wired);
    const Services& services = *wired_.services;
    ASSERT_NE(services.Platform.ApiAuthenticator, nullptr);
    ASSERT_NE(services.Platform.AssumePrivilege, nullptr);

    // The handler outlives SetUp, so it captures its own shared pointer by value rather than the
    // local reference `services`.
    std::shared_ptr<permission::Service> permission = services.Platform.Permission;
    server::Handler probe = [permission](server::ResponseWriter& w, server::Request& r) {
      // RequireAuth wraps the probe further down and runs first, so the identity read here is the
      // one the authenticator settled on, after any cookie was considered.
      auto caller = identity::IdentityFromContext(r.ctx);
      auto result =
          permission->GetProjectPermission(r.ctx, {.Actor = (*caller)->Actor,
                                                   .ActorID = (*caller)->ActorID,
                                                   .ProjectID = r.Query("project").value_or(""),
                                                   .ActorAuthMethod = (*caller)->AuthMethod,
                                                   .ActorOrgID = (*caller)->OrgID,
                                                   .ActionProjectType = "secret-manager"});
      // A refused permission gets its own status, so that it cannot be mistaken for a caller who
      // resolved but may read nothing ("dev=0 prod=0").
      if (!result) {
        w.WriteHeader(403);
        return;
      }
      const permission::secretmanager::SecretAccessChecker checker(result->Permission.Ability);
      // The grants set conditions on the environment alone, so the path and key passed here are
      // arbitrary.
      w.Write(std::string("dev=") + (checker.CanReadSecretValue("dev", "/", "K", {}) ? "1" : "0") +
              " prod=" + (checker.CanReadSecretValue("prod", "/", "K", {}) ? "1" : "0"));
    };
    server::ServerOptions options;
    options.address = "127.0.0.1";
    auto listening = server::Server::Listen(
        options,
        services.Platform.ApiAuthenticator->RequireAuth({apiauth::WithAuthModes(
            {apiauth::AuthMode::kUserJWT, apiauth::AuthMode::kIdentityAccessToken,
             apiauth::AuthMode::kServiceToken})})(probe),
        logger_);
    ASSERT_TRUE(listening.has_value()) << listening.error().Text();
    server_ = std::move(*listening);
    server_->Start();
    // The claims come from `user_`, whose session id the first test also puts in the assumed
    // token; the two have to agree for the cookie to count.
    bearer_ = "Bearer " + authtest::Sign(authtest::UserClaims(user_, org_), secret_);
  }

  // GoogleTest runs TearDown even after a fatal failure in SetUp, hence the two checks. The server
  // stops first because its handlers use the services that the cleanup ends.
  void TearDown() override {
    if (server_) server_->Shutdown(std::chrono::seconds(5));
    if (wired_.cleanup) wired_.cleanup();
  }

  void Exec(const std::string& sql) {
    // A failed ASSERT leaves only this helper: the test is marked as failed, but the caller
    // carries on with its next statement.
    auto s = test_db_->Exec(sql);
    ASSERT_TRUE(s.has_value()) << sql << ": " << s.error().Text();
  }
  // A membership of `project` with a custom role of `packed` rules, or the
  // built-in viewer role when there are none.
  void Grant(const std::string& project, const std::string& column, const uuid::UUID& actor,
             const std::string& packed) {
    const std::string membership = uuid::UUID::NewRandom().String();
    const std::string role = uuid::UUID::NewRandom().String();
    // `column` names the actor column, actorUserId or actorIdentityId, so one helper serves both
    // users and identities.
    Exec("INSERT INTO memberships (id, scope, \"scopeOrgId\", \"scopeProjectId\", \"" + column +
         "\") VALUES ('" + membership + "', 'project', '" + org_.String() + "', '" + project +
         "', '" + actor.String() + "')");
    if (packed.empty()) {
      Exec("INSERT INTO membership_roles (\"membershipId\", role) VALUES ('" + membership +
           "', 'viewer')");
      return;
    }
    // The role's id is part of its slug, which keeps the slugs of several grants apart. The role
    // is inserted before the row that refers to it through customRoleId.
    Exec("INSERT INTO roles (id, slug, permissions) VALUES ('" + role + "', 'r-" + role + "', '" +
         packed + "')");
    Exec("INSERT INTO membership_roles (\"membershipId\", role, \"customRoleId\") VALUES ('" +
         membership + "', 'custom', '" + role + "')");
  }

  // The token the platform would set as the cookie for acting as the robot in p1.
  std::string AssumeRobot(const uuid::UUID& session) {
    // `session` becomes the token's TokenVersionID. Passing the user's own session id gives a
    // cookie that is honoured; any other id gives one that is well signed but belongs to another
    // session.
    auto issued = wired_.services->Platform.AssumePrivilege->AssumeProjectPrivileges(
        ctx_, {.TargetActorType = "identity",
               .TargetActorID = robot_,
               .ProjectID = "p1",
               .RequesterID = user_.id,
               .RequesterOrgID = org_,
               .AuthMethod = "email",
               .TokenVersionID = session});
    EXPECT_TRUE(issued.has_value()) << issued.error().Text();
    // ASSERT macros need a void function, so a failure is recorded by EXPECT and an empty token is
    // returned.
    return issued ? issued->AssumePrivilegesToken : "";
  }

  e2e::HTTPAnswer Probe(const std::string& project, const std::string& cookie = "") {
    std::vector<std::pair<std::string, std::string>> headers = {{"Authorization", bearer_}};
    // Without a cookie the header is left out altogether rather than sent empty.
    if (!cookie.empty()) headers.emplace_back("Cookie", cookie);
    auto answer = e2e::Send(server_->port(), "GET", "/api/probe?project=" + project, "", headers);
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    // A failed request yields a default answer, so the caller's comparisons still have an object
    // to look at.
    return answer ? *answer : e2e::HTTPAnswer();
  }

  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo)};
  const std::string secret_ = authtest::RandomHex(32);
  // Members are destroyed in reverse order: the server goes first, then the services holding a raw
  // pointer to `db_`, then `db_`, and last the test database it connects to. Keep this order when
  // adding members.
  std::unique_ptr<pgtest::TestDatabase> test_db_;
  std::unique_ptr<pg::DB> db_;
  uuid::UUID org_, robot_;
  authtest::User user_;
  Wired wired_;
  std::unique_ptr<server::Server> server_;
  std::string bearer_;
};

TEST_F(AssumePrivilegesHTTPTest, AValidCookieActsAsTheTargetInItsProjectOnly) {
  // An unrelated cookie comes first, so the authenticator has to pick its own out of the list.
  const std::string cookie =
      "theme=dark; kolvarine-project-assume-privileges=" + AssumeRobot(user_.session_id);
  // The baseline without a cookie; the same bearer token is used for all the probes, so only the
  // cookie can explain a different answer.
  const e2e::HTTPAnswer own = Probe("p1");
  EXPECT_EQ(own.status, 200);
  EXPECT_EQ(own.body, "dev=1 prod=0");

  const e2e::HTTPAnswer assumed = Probe("p1", cookie);
  EXPECT_EQ(assumed.status, 200);
  EXPECT_EQ(assumed.body, "dev=0 prod=1");
  // An accepted cookie is left alone; only a rejected one is answered with a Set-Cookie.
  EXPECT_EQ(assumed.Header("Set-Cookie"), "");
  // In another project the user's own privileges count.
  EXPECT_EQ(Probe("p2", cookie).body, "dev=1 prod=1");
}

TEST_F(AssumePrivilegesHTTPTest, AnInvalidCookieIsClearedAndTheUserKeepsTheirOwnRights) {
  // Correctly signed and for the right user, project and robot, but bound to a random session
  // instead of the one behind the bearer token.
  const std::string other_session = AssumeRobot(uuid::UUID::NewRandom());
  // The claims name the user's real session, the robot and p1, so the signing secret is what sets
  // this token apart.
  const std::string foreign = authtest::Sign({{"tokenVersionId", user_.session_id.String()},
                                              {"actorType", "identity"},
                                              {"actorId", robot_.String()},
                                              {"projectId", "p1"},
                                              {"requesterId", user_.id.String()}},
                                             "another-secret");
  // The third token cannot be parsed at all. It is spelled as std::string because the braced list
  // needs one element type.
  for (const std::string& token : {other_session, foreign, std::string("not.a.token")}) {
    const e2e::HTTPAnswer answer = Probe("p1", "kolvarine-project-assume-privileges=" + token);
    // A bad cookie does not fail the request: the user is still authenticated by the bearer token
    // and gets their own p1 answer.
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "dev=1 prod=0");
    EXPECT_EQ(answer.Header("Set-Cookie"), kClearingCookie);
  }
}

}  // namespace
}  // namespace kolvarine::api
