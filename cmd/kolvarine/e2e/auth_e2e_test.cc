// Authentication of the real kolvarine-api over HTTP: callers of each kind written
// into the run's database, tokens signed with the run's AUTH_SECRET, and the
// authenticated project-creation route.

#include <openssl/evp.h>
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "cmd/kolvarine/e2e/server_fixture.h"

namespace kolvarine::e2e {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// SetUp inserts the project under this id, and the service tokens are added to it.
constexpr std::string_view kProject = "p-e2e";

// A token under any header, signed by HMAC with `md` (unsigned when null).
std::string Forge(std::string_view header, const boost::json::object& claims, std::string_view key,
                  const EVP_MD* md) {
  return authtest::Forge(header, boost::json::serialize(claims), key, md);
}

// Prepares an organization and a project in the run's database but starts no server. A test first
// writes its callers, then calls StartServer, then sends requests with Create.
class AuthServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked for here before db_ is used.
    if (IsSkipped() || HasFatalFailure()) return;
    pg_ = db_->NewDB();
    auto org = authtest::AddOrganization(pg_->Primary(), "Acme");
    ASSERT_TRUE(org.has_value()) << org.error().Text();
    org_ = *org;
    Exec(R"(INSERT INTO projects (id, name, "orgId") VALUES (@id, 'Demo', @org))",
         {{"id", kProject}, {"org", org_.id}});
  }

  void Exec(std::string_view sql, const pg::Args& args = {}) {
    // The ASSERT below leaves only Exec when the statement fails; the failure is recorded, but the
    // calling test runs on.
    auto r = pg_->Primary().Exec(context::Context::Background(), sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  const std::string& Secret() { return settings_["AUTH_SECRET"]; }

  authtest::User NewUser() {
    auto user = authtest::AddUser(pg_->Primary(), org_.id);
    // ASSERT macros need a function returning void, so the helpers that return a value use EXPECT
    // and hand back an empty object on failure.
    EXPECT_TRUE(user.has_value()) << user.error().Text();
    return user.value_or(authtest::User{});
  }
  authtest::MachineIdentity NewIdentity() {
    auto machine = authtest::AddIdentity(pg_->Primary(), org_.id);
    EXPECT_TRUE(machine.has_value()) << machine.error().Text();
    return machine.value_or(authtest::MachineIdentity{});
  }
  authtest::ServiceToken NewServiceToken(std::optional<pg::Timestamp> expires_at = std::nullopt) {
    auto token = authtest::AddServiceToken(pg_->Primary(), kProject, expires_at);
    EXPECT_TRUE(token.has_value()) << token.error().Text();
    return token.value_or(authtest::ServiceToken{});
  }

  // POST of a valid project under `authorization` (none when empty).
  HTTPAnswer Create(const std::string& authorization, const std::string& request_id,
                    Headers headers = {}) {
    // With an empty string no header is sent at all, which is what the "no header" case needs; a
    // header with an empty value would be another case.
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    headers.emplace_back("X-Request-Id", request_id);
    auto answer = Send(port_, "POST", "/api/v1/platform/projects",
                       R"({"name":"n","orgId":")" + org_.id.String() + "\"}", headers);
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    return answer.value_or(HTTPAnswer{});
  }

  // The test's own access to the database, beside the server's: rows are written through it before
  // the start and read back after requests.
  std::unique_ptr<pg::DB> pg_;
  authtest::Organization org_;
};

// Sends one request for each kind of caller and checks that the request log names that caller's
// kind, id and organization.
TEST_F(AuthServerTest, EachTokenKindIsAcceptedAndNamedInTheRequestLog) {
  const authtest::User user = NewUser();
  const authtest::MachineIdentity machine = NewIdentity();
  const authtest::ServiceToken service = NewServiceToken();
  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  struct Case {
    std::string request_id, token, actor_type, actor_id;
  } cases[] = {
      {"kind-user", authtest::Sign(authtest::UserClaims(user, org_.id), Secret()), "user",
       user.id.String()},
      {"kind-identity", authtest::Sign(authtest::IdentityClaims(machine, org_.id), Secret()),
       "identity", machine.id.String()},
      {"kind-service", service.token, "service", service.id.String()},
  };
  // Each case has a request id of its own, by which its log line is found among those of the other
  // requests.
  for (const Case& c : cases) {
    HTTPAnswer a = Create("Bearer " + c.token, c.request_id);
    EXPECT_EQ(a.status, 201) << c.request_id << ": " << a.body;
    // The log line may be written after the answer has arrived, so it is waited for instead of
    // being looked up once.
    auto line = server->WaitForLine(
        [&](const std::string& l) {
          return Field(l, "msg") == "request completed" && Field(l, "reqId") == c.request_id;
        },
        kStopTimeout);
    // Must stop the test when no line came, as the checks below dereference it.
    ASSERT_TRUE(line.has_value()) << c.request_id;
    EXPECT_EQ(Field(*line, "actorType"), c.actor_type) << *line;
    EXPECT_EQ(Field(*line, "actorId"), c.actor_id) << *line;
    EXPECT_EQ(Field(*line, "orgId"), org_.id.String()) << *line;
  }
}

// Every refused state gets its own user, identity or token, so a row changed for one case can't
// alter the outcome of another. All of it is written before the server starts.
TEST_F(AuthServerTest, RefusalsCarryTheirStatusAndMessageAndNoSecretIsLogged) {
  const authtest::User user = NewUser();
  const authtest::User stale = NewUser();
  // Only the stored row moves to version 2. `stale` keeps what it was created with, and the token
  // made from it later must be refused as a stale session.
  Exec(R"(UPDATE auth_token_sessions SET "accessVersion" = 2 WHERE id = @id)",
       {{"id", stale.session_id}});
  const authtest::User locked = NewUser();
  Exec(R"(UPDATE users SET "isLocked" = true WHERE id = @id)", {{"id", locked.id}});
  const authtest::MachineIdentity revoked = NewIdentity();
  // The revocation is entered under the id of the token, not of the identity alone, and lasts an
  // hour so that it is still in force when the case runs.
  Exec(R"(INSERT INTO identity_access_token_revocations (id, "identityId", "expiresAt")
          VALUES (@token, @identity, now() + interval '1 hour'))",
       {{"token", revoked.token_id.String()}, {"identity", revoked.id}});
  const authtest::MachineIdentity fenced = NewIdentity();
  Exec(R"(UPDATE identity_universal_auths
          SET "accessTokenTrustedIps" = '[{"type":"ipv4","prefix":8,"ipAddress":"10.0.0.0"}]'
          WHERE "identityId" = @id)",
       {{"id", fenced.id}});
  const authtest::MachineIdentity limited = NewIdentity();
  // The expiry lies one minute in the past, cut to whole microseconds, the resolution of
  // PostgreSQL timestamps.
  const authtest::ServiceToken expired =
      NewServiceToken(pg::Timestamp(std::chrono::floor<std::chrono::microseconds>(
          std::chrono::system_clock::now() - std::chrono::minutes(1))));
  const authtest::ServiceToken service = NewServiceToken();

  const boost::json::object user_claims = authtest::UserClaims(user, org_.id);
  boost::json::object limited_claims = authtest::IdentityClaims(limited, org_.id);
  // The limit is a claim inside the token, so it has to be set before signing.
  limited_claims["numUsesLimit"] = 2;
  const std::string limited_token = authtest::Sign(limited_claims, Secret());
  // Random values make the log search at the end meaningful: a match can't come from ordinary log
  // text.
  const std::string cookie = authtest::RandomHex(24);
  const std::string user_token = authtest::Sign(user_claims, Secret());
  // A service token reads "st.<id>.<secret>". This one joins an existing id to a secret that isn't
  // its own.
  const std::string wrong_secret = "st." + service.id.String() + "." + authtest::RandomHex(16);

  auto server = StartServer();
  ASSERT_NE(server, nullptr);

  // The limit of 2 admits exactly two uses.
  EXPECT_EQ(Create("Bearer " + limited_token, "limit-1").status, 201);
  // Spends the second use. The "use limit reached" case presents the same token a third time, so
  // it depends on both of these requests having gone first.
  EXPECT_EQ(Create("Bearer " + limited_token, "limit-2").status, 201);
  // A valid token with cookies beside it: neither may reach the log.
  EXPECT_EQ(
      Create("bearer  " + user_token + " ", "cookies",
             {{"Cookie", "kolvarine-project-assume-privileges=" + cookie + "; other=" + cookie}})
          .status,
      201);

  // Expiry, a wrong algorithm and a wrong key all give this one message, so the answer doesn't
  // tell the caller which check failed.
  const std::string invalid_jwt = "Invalid JWT token";
  // Some cases also fix the order of checks. The expired service token carries a wrong secret as
  // well, and must be answered with 403 for its expiry, not with the 401 that a wrong secret gets
  // while a token is valid.
  struct Case {
    std::string what, authorization;
    int status;
    std::string error, message;
    Headers headers = {};
  } cases[] = {
      {"no header", "", 401, "UnauthorizedError", "Missing authorization header"},
      {"not bearer", "Basic " + user_token, 401, "UnauthorizedError",
       "Missing authorization header"},
      {"no token kind", "Bearer abc", 401, "UnauthorizedError",
       "Unsupported authentication method"},
      {"expired",
       "Bearer " +
           authtest::Sign(authtest::UserClaims(user, org_.id, -std::chrono::seconds(5)), Secret()),
       401, "UnauthorizedError", invalid_jwt},
      {"alg none", "Bearer " + Forge(R"({"alg":"none","typ":"JWT"})", user_claims, "", nullptr),
       401, "UnauthorizedError", invalid_jwt},
      {"HS384 with the right key",
       "Bearer " + Forge(R"({"alg":"HS384","typ":"JWT"})", user_claims, Secret(), EVP_sha384()),
       401, "UnauthorizedError", invalid_jwt},
      {"signed with another key", "Bearer " + authtest::Sign(user_claims, authtest::RandomHex(32)),
       401, "UnauthorizedError", invalid_jwt},
      {"stale session", "Bearer " + authtest::Sign(authtest::UserClaims(stale, org_.id), Secret()),
       401, "StaleSession", "User session is stale, please re-authenticate"},
      {"locked user", "Bearer " + authtest::Sign(authtest::UserClaims(locked, org_.id), Secret()),
       401, "UnauthorizedError", "Account is locked"},
      {"revoked token",
       "Bearer " + authtest::Sign(authtest::IdentityClaims(revoked, org_.id), Secret()), 401,
       "UnauthorizedError", "Failed to authorize: token has been revoked"},
      {"use limit reached", "Bearer " + limited_token, 401, "UnauthorizedError",
       "Failed to authorize: token usage limit reached"},
      // The loopback client is outside 10.0.0.0/8, whatever it claims to be.
      {"IP not allowed",
       "Bearer " + authtest::Sign(authtest::IdentityClaims(fenced, org_.id), Secret()),
       403,
       "ForbiddenError",
       "You are not allowed to access this resource from the current IP address",
       {{"X-Forwarded-For", "10.1.2.3"}, {"X-Real-IP", "10.1.2.3"}}},
      {"expired service token, wrong secret",
       "Bearer st." + expired.id.String() + "." + authtest::RandomHex(16), 403, "ForbiddenError",
       "Service token has expired"},
      {"service token, wrong secret", "Bearer " + wrong_secret, 401, "UnauthorizedError",
       "Invalid service token"},
      {"service token id not a UUID", "Bearer st.not-a-uuid." + service.secret, 401,
       "UnauthorizedError", "You are not allowed to access this resource"},
  };
  for (const Case& c : cases) {
    // All refusals share one request id, since none of their log lines is looked up by it.
    HTTPAnswer a = Create(c.authorization, "refusal", c.headers);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
    boost::system::error_code ec;
    auto body = boost::json::parse(a.body, ec);
    // Stops before the lookups below, which throw when the body isn't a JSON object holding these
    // fields.
    ASSERT_FALSE(ec) << c.what << ": " << a.body;
    EXPECT_EQ(body.at("statusCode").to_number<int64_t>(), c.status) << c.what;
    EXPECT_EQ(body.at("error").as_string(), c.error) << c.what;
    EXPECT_EQ(body.at("message").as_string(), c.message) << c.what;
  }
  // The expired token was deleted when it was presented.
  auto left = pg_->Primary().QueryRow(context::Context::Background(),
                                      "SELECT count(*) AS n FROM service_tokens WHERE id = @id",
                                      {{"id", expired.id}});
  ASSERT_TRUE(left.has_value()) << left.error().Text();
  // A count query returns a row even when nothing matches, so the deletion shows as 0 and not as a
  // missing row.
  EXPECT_EQ(left->Get<int64_t>("n").value(), 0);

  // The server is stopped before its log is searched: Wait returns an exit status only after the
  // output has been read to its end, so lines written during shutdown are searched too.
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kStopTimeout), std::optional<int>(0));
  std::vector<std::string> secrets = {Secret(),       user_token,    limited_token, cookie,
                                      service.secret, service.token, wrong_secret};
  // The signature alone, too: it is what makes a JWT usable.
  secrets.push_back(user_token.substr(user_token.rfind('.') + 1));
  const std::vector<std::string> lines = server->Lines();
  // With no lines at all the loop below would pass without having checked anything.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in " << line;
    }
  }
}

}  // namespace
}  // namespace kolvarine::e2e
