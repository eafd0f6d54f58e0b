// The middleware against the test PostgreSQL (the shared schema) and Redis, with
// callers written by authtest and the shared error handler answering refusals.

#include "internal/services/auth/apiauth/authenticator.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/keystore/keystore.h"
#include "internal/libs/logutil/context_handler.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::apiauth {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Default mode list of Do, so a test that names no modes can't be refused over the mode. A kind
// added to AuthMode has to be added here too, or its tokens are refused in tests that rely on the
// default.
constexpr AuthMode kAllModes[] = {AuthMode::kUserJWT, AuthMode::kIdentityAccessToken,
                                  AuthMode::kServiceToken};

// Outcome of one request. If the request got through, status is 204, caller is set and both texts
// are empty. If it was refused, the texts come from the JSON body and caller stays null.
struct Answer {
  int status = 0;
  std::string error;    // the body's "error"
  std::string message;  // the body's "message"
  // Filled in by the final handler alone, so a non-null value also proves that the middleware
  // called the next stage.
  std::shared_ptr<const identity::Identity> caller;
  std::shared_ptr<const identity::AssumedPrivilegeDetails> assumed;
  server::Header header;
};

class FakeVerifier final : public AssumePrivilegeVerifier {
 public:
  errutil::Result<identity::AssumedPrivilegeDetails> VerifyAssumePrivilegeToken(
      const context::Context&, const VerifyTokenOpts& opts) const override {
    // Recorded before the token is judged, so a rejected cookie leaves its trace as well. An empty
    // Token here after a reset means the verifier wasn't called.
    seen = opts;
    if (opts.Token != "good") return errutil::Fail(errutil::Err("bad cookie"));
    identity::AssumedPrivilegeDetails d;
    d.ProjectID = "p-1";
    d.TokenVersionID = opts.TokenVersionID;
    return d;
  }
  // Mutable because the interface method is const and the authenticator holds the verifier through
  // a pointer to const.
  mutable VerifyTokenOpts seen;
};

// Fixture that runs requests in process through RequireAuth. SetUp writes one organisation,
// project, user, machine identity and service token. A test then edits claims or rows, sends a
// token with Do or Bearer and reads the Answer. GoogleTest builds a new fixture for each test, so
// row edits, and even a dropped table, start from fresh set-up.
class AuthenticatorTest : public ::testing::Test {
 protected:
  // The order matters: the user, the identity and the project need the organisation's id, the
  // service token needs project "p-1", and Rebuild needs the database and key store to exist.
  void SetUp() override {
    KV_REQUIRE_ENV(pg, "KV_TEST_PG_URL");
    KV_REQUIRE_ENV(redis_addr, "KV_TEST_REDIS_ADDR");
    auto db = pgtest::TestDatabase::Create(pg, /*load_schema=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    test_db_ = std::move(*db);
    db_ = test_db_->NewDB();
    auto client = redis::NewClient(redis_addr, redis::ClientOptions{});
    ASSERT_TRUE(client) << client.error().Text();
    keystore_ =
        std::make_shared<keystore::KeyStore>(std::shared_ptr<redis::Client>(std::move(*client)));

    pg::Querier& q = db_->Primary();
    auto org = authtest::AddOrganization(q, "Acme");
    ASSERT_TRUE(org) << org.error().Text();
    org_ = *org;
    // The service token is created with the project id alone. The project's "orgId" is what ties
    // it to the organisation that the tests expect as the caller's OrgID.
    ASSERT_TRUE(q.Exec(ctx_,
                       R"(INSERT INTO projects (id, name, "orgId") VALUES ('p-1', 'P', @org))",
                       {{"org", org_.id}}));
    auto user = authtest::AddUser(q, org_.id);
    ASSERT_TRUE(user) << user.error().Text();
    user_ = *user;
    auto machine = authtest::AddIdentity(q, org_.id);
    ASSERT_TRUE(machine) << machine.error().Text();
    machine_ = *machine;
    auto service = authtest::AddServiceToken(q, "p-1");
    ASSERT_TRUE(service) << service.error().Text();
    service_ = *service;
    Rebuild();
  }

  // Replaces the authenticator but keeps the database, key store, signing secret and log, so
  // tokens signed earlier stay valid. The cache of verified service-token secrets belongs to the
  // authenticator and starts empty again. Do asks auth_ for its middleware on each call, so the
  // next request already uses the new settings.
  void Rebuild(bool trust_proxy = false,
               std::shared_ptr<const AssumePrivilegeVerifier> verifier = nullptr) {
    // Debug level, so that the log tests see the most detailed lines too. Rebuild hands the same
    // log_ to the new logger, and lines therefore accumulate over the whole test.
    logutil::Logger logger(logutil::NewContextHandler(
        std::make_shared<logutil::JSONHandler>(log_, logutil::Level::kDebug)));
    // Captured by value in HandleError below, which keeps the shared error handler usable after
    // this method has returned.
    auto errors = shared::NewErrorHandler(logger);
    auth_ = NewApiAuthenticator({
        .Logger = logger,
        .DB = db_.get(),
        .KeyStore = keystore_,
        .AuthSecret = cipher::SecretBytes(std::string_view(secret_)),
        .AssumePrivilege = std::move(verifier),
        .HandleError = [errors](
                           server::ResponseWriter& w, const server::Request& r, int status,
                           const errutil::Err& err) { errors->HandleError(w, r, status, err); },
        .TrustProxyHeaders = trust_proxy,
    });
  }

  // Sends one POST through a newly built middleware and collects the result, with no socket
  // involved. `authorization` is the whole header value, scheme included; an empty string leaves
  // the header out altogether. An empty `modes` builds a route group that accepts no token kind.
  Answer Do(const std::string& authorization, server::Header header = {},
            std::vector<AuthMode> modes = {std::begin(kAllModes), std::end(kAllModes)}) {
    std::vector<AuthOption> options;
    // One option per mode instead of a single option with the full list: this works only because
    // WithAuthModes adds to the accepted set and doesn't replace what an earlier option put there.
    for (AuthMode m : modes) options.push_back(WithAuthModes({m}));
    Answer a;
    // The inner lambda holds `a` by reference. That is valid because the handler runs to its end
    // inside this call, before `a` is returned.
    server::Handler handler =
        auth_->RequireAuth(options)([&a](server::ResponseWriter& w, server::Request& r) {
          // The identity is attached to the context before the next stage runs, so there is a
          // value to dereference here. Sharing ownership lets the test inspect the caller after
          // the request is gone.
          a.caller = *identity::IdentityFromContext(r.ctx);
          a.assumed = identity::AssumedPrivilegeFromContext(r.ctx);
          w.WriteHeader(204);
        });
    server::Request r;
    r.ctx = requestid::WithRequestID(ctx_, "req-1");
    r.method = "POST";
    r.path = r.target = "/x";
    r.remote_addr = "127.0.0.1:40000";
    r.header = std::move(header);
    // Has to follow the move above, which replaces the whole header set and would drop an
    // Authorization value set earlier.
    if (!authorization.empty()) r.header.Set("Authorization", authorization);
    server::ResponseRecorder w;
    handler(w, r);
    a.status = w.status();
    a.header = w.header();
    // The 204 answer has no body, and parsing empty text would throw. With a body, `at` throws if
    // "error" or "message" is missing, so a malformed refusal fails the test.
    if (!w.body().empty()) {
      auto body = boost::json::parse(w.body()).as_object();
      a.error = std::string(body.at("error").as_string());
      a.message = std::string(body.at("message").as_string());
    }
    return a;
  }
  // Shorthand for the common case: a well-formed header on a route that accepts all three kinds.
  Answer Bearer(const std::string& token, server::Header header = {}) {
    return Do("Bearer " + token, std::move(header));
  }
  // Signs with the secret the authenticator was built with, so the signature holds and the claims
  // or the rows decide the outcome.
  std::string Sign(const boost::json::object& claims) { return authtest::Sign(claims, secret_); }
  // Changes rows directly on the primary between two requests. The assertion inside ends this
  // helper, not the calling test, which goes on but is marked as failed.
  void Exec(std::string_view sql, const pg::Args& args = {}) {
    auto r = db_->Primary().Exec(ctx_, sql, args);
    ASSERT_TRUE(r.has_value()) << r.error().Text();
  }

  context::Context ctx_ = context::Context::Background();
  // Random for each fixture, so finding it in a log line can't be a coincidence.
  std::string secret_ = authtest::RandomHex(32);
  std::shared_ptr<logutil::MemoryWriter> log_ = std::make_shared<logutil::MemoryWriter>();
  // Members are destroyed in reverse order of declaration. The authenticator borrows the raw DB
  // pointer and must go before db_, and db_ must go before the test database it connects to. Keep
  // this order when adding members.
  std::unique_ptr<pgtest::TestDatabase> test_db_;
  std::unique_ptr<pg::DB> db_;
  std::shared_ptr<keystore::KeyStore> keystore_;
  std::shared_ptr<ApiAuthenticator> auth_;
  authtest::Organization org_;
  authtest::User user_;
  // `id` names the identity itself, `token_id` its row in identity_access_tokens. Revocations can
  // refer to either one.
  authtest::MachineIdentity machine_;
  // `token` is the full "st.<id>.<secret>" text to send; `secret` is the last part by itself, kept
  // for searching the log.
  authtest::ServiceToken service_;
};

// A macro, so that a failure is reported at the line of the calling test. The reference evaluates
// `answer` once and keeps a temporary alive, so one request serves all four checks, which matters
// where a request uses up a limit or deletes a row. The null caller shows that the next stage
// wasn't reached.
#define EXPECT_REFUSED(answer, want_status, want_error, want_message) \
  do {                                                                \
    const Answer& a_ = (answer);                                      \
    EXPECT_EQ(a_.status, want_status);                                \
    EXPECT_EQ(a_.error, want_error);                                  \
    EXPECT_EQ(a_.message, want_message);                              \
    EXPECT_EQ(a_.caller, nullptr);                                    \
  } while (0)

// Sends one valid token of each kind and compares the identity field by field, including the
// fields a kind leaves empty.
TEST_F(AuthenticatorTest, EachTokenKindGivesItsIdentity) {
  server::Header h;
  h.Set("User-Agent", "Mozilla/5.0 (X11)");
  Answer user = Bearer(Sign(authtest::UserClaims(user_, org_.id)), h);
  ASSERT_EQ(user.status, 204) << user.message;
  EXPECT_EQ(user.caller->AuthMode, "jwt");
  EXPECT_EQ(user.caller->Actor, "user");
  EXPECT_EQ(user.caller->ActorID, user_.id);
  EXPECT_EQ(user.caller->OrgID, org_.id);
  // For a user acting in a root organisation, the root, parent and acting organisation are the
  // same id. UserInASubOrganization covers the case where they differ.
  EXPECT_EQ(user.caller->RootOrgID, org_.id);
  EXPECT_EQ(user.caller->ParentOrgID, org_.id);
  EXPECT_EQ(user.caller->OrgName, "Acme");
  // The token version is the id of the session row, which is also what the assumed-privilege
  // verifier receives.
  EXPECT_EQ(user.caller->TokenVersionID, user_.session_id);
  EXPECT_EQ(user.caller->AuthMethod, "email");
  EXPECT_EQ(user.caller->Email, user_.email);
  ASSERT_NE(user.caller->UserAuthInfo, nullptr);
  EXPECT_EQ(user.caller->UserAuthInfo->UserID, user_.id);
  EXPECT_EQ(user.caller->IPAddress, "127.0.0.1");
  EXPECT_EQ(user.caller->UserAgent, "Mozilla/5.0 (X11)");
  // Derived from the User-Agent text: the Mozilla value gives "web", while the machine request
  // below sends no such header and gives "other".
  EXPECT_EQ(user.caller->UserAgentType, "web");

  Answer machine = Bearer(Sign(authtest::IdentityClaims(machine_, org_.id)));
  ASSERT_EQ(machine.status, 204) << machine.message;
  EXPECT_EQ(machine.caller->AuthMode, "identity_access_token");
  EXPECT_EQ(machine.caller->Actor, "identity");
  EXPECT_EQ(machine.caller->ActorID, machine_.id);
  EXPECT_EQ(machine.caller->OrgID, org_.id);
  EXPECT_EQ(machine.caller->Name, machine_.name);
  // Stays empty for a machine identity, although the user and service-token identities carry
  // "Acme".
  EXPECT_EQ(machine.caller->OrgName, "");
  ASSERT_NE(machine.caller->IdentityAuthInfo, nullptr);
  EXPECT_EQ(machine.caller->IdentityAuthInfo->AuthMethod, "universal-auth");
  EXPECT_EQ(machine.caller->UserAgentType, "other");

  Answer service = Bearer(service_.token);
  ASSERT_EQ(service.status, 204) << service.message;
  EXPECT_EQ(service.caller->AuthMode, "service_token");
  EXPECT_EQ(service.caller->Actor, "service");
  EXPECT_EQ(service.caller->ActorID, service_.id);
  EXPECT_EQ(service.caller->OrgID, org_.id);
  EXPECT_EQ(service.caller->RootOrgID, org_.id);
  EXPECT_EQ(service.caller->OrgName, "Acme");
  // The expected name is "token-" and the first eight characters of the id, which is the first
  // group of a UUID's text form.
  EXPECT_EQ(service.caller->Name, "token-" + service_.id.String().substr(0, 8));
  EXPECT_EQ(service.caller->Email, "");
  EXPECT_EQ(service.caller->Username, "");
  EXPECT_EQ(service.caller->UserAuthInfo, nullptr);
  EXPECT_EQ(service.caller->IdentityAuthInfo, nullptr);
  // Again, now from the cache of verified secrets.
  EXPECT_EQ(Bearer(service_.token).status, 204);
}

// Covers reading the header and choosing the token kind. The tokens used for the mode checks are
// valid, so the refusal there comes from the route's modes alone.
TEST_F(AuthenticatorTest, BearerHeaderAndModes) {
  const std::string user_token = Sign(authtest::UserClaims(user_, org_.id));
  // The scheme matches in any letter case, and extra spaces before and after the token are
  // dropped.
  EXPECT_EQ(Do("bearer   " + user_token + "  ").status, 204);
  EXPECT_REFUSED(Do(""), 401, "UnauthorizedError", "Missing authorization header");
  EXPECT_REFUSED(Do("Bearer"), 401, "UnauthorizedError", "Missing authorization header");
  EXPECT_REFUSED(Do("Bearer   "), 401, "UnauthorizedError", "Missing authorization header");
  // A different scheme counts as no bearer token and gets the same answer as a missing header,
  // even with a valid JWT behind it.
  EXPECT_REFUSED(Do("Basic " + user_token), 401, "UnauthorizedError",
                 "Missing authorization header");
  // A JWT has three dot-separated parts. Two or four parts without the "st" prefix match no token
  // kind and are refused before any signature is considered.
  EXPECT_REFUSED(Do("Bearer a.b"), 401, "UnauthorizedError", "Unsupported authentication method");
  EXPECT_REFUSED(Do("Bearer a.b.c.d"), 401, "UnauthorizedError",
                 "Unsupported authentication method");

  const char* not_allowed = "Authentication method not allowed for this endpoint";
  // The empty list sets no mode bit, which is also the default of AuthConfig: a group that names
  // no modes refuses valid tokens too.
  EXPECT_REFUSED(Do("Bearer " + user_token, {}, {}), 401, "UnauthorizedError", not_allowed);
  EXPECT_REFUSED(Do("Bearer " + service_.token, {}, {}), 401, "UnauthorizedError", not_allowed);
  EXPECT_REFUSED(Do("Bearer " + user_token, {}, {AuthMode::kServiceToken}), 401,
                 "UnauthorizedError", not_allowed);
  // A JWT route that takes machine identities only still refuses a user.
  EXPECT_REFUSED(Do("Bearer " + user_token, {}, {AuthMode::kIdentityAccessToken}), 401,
                 "UnauthorizedError", not_allowed);
  EXPECT_REFUSED(Do("Bearer " + service_.token, {}, {AuthMode::kUserJWT}), 401, "UnauthorizedError",
                 not_allowed);
  EXPECT_EQ(Do("Bearer " + service_.token, {}, {AuthMode::kServiceToken}).status, 204);
}

// Each case changes one aspect of a token that would otherwise pass. Failures of signature, time
// or claim format share one message, so the caller isn't told which check failed.
TEST_F(AuthenticatorTest, JWTsThatAreNotOurs) {
  boost::json::object claims = authtest::UserClaims(user_, org_.id);
  const std::string good = Sign(claims);
  // The middle part, between the first and the last dot. For "hhh.ppp.sss" the dots are at 3 and
  // 7, so this takes 7 - 3 - 1 = 3 characters from position 4, giving "ppp".
  const std::string payload = good.substr(good.find('.') + 1, good.rfind('.') - good.find('.') - 1);
  auto with_header = [&](std::string_view header_b64, std::string_view signature) {
    return std::string(header_b64) + "." + payload + "." + std::string(signature);
  };
  boost::json::object expired = claims;
  // Ends one second before the token was issued. Only exp differs from the valid claims.
  expired["exp"] = expired["iat"].as_int64() - 1;
  boost::json::object not_yet = claims;
  // One hour after issue. `expired` still has the original iat, so reading it from there gives the
  // same number as reading it from `claims`.
  not_yet["nbf"] = expired["iat"].as_int64() + 3600;
  boost::json::object other_kind = claims;
  other_kind["authTokenType"] = "refreshToken";
  boost::json::object bad_claim = claims;
  // The id fails while the claims are read, so the answer is an invalid token and not a user that
  // can't be found.
  bad_claim["userId"] = "not-a-uuid";

  struct Case {
    const char* what;
    std::string token;
    const char* message;
  } cases[] = {
      {"expired", Sign(expired), "Invalid JWT token"},
      {"not valid yet", Sign(not_yet), "Invalid JWT token"},
      // {"alg":"none"}, no signature
      {"alg none", with_header("eyJhbGciOiJub25lIn0", ""), "Invalid JWT token"},
      {"other secret", authtest::Sign(claims, "another-secret"), "Invalid JWT token"},
      {"tampered claims", with_header(good.substr(0, good.find('.')), "AAAA"), "Invalid JWT token"},
      {"claim of the wrong type", Sign(bad_claim), "Invalid JWT token"},
      {"unknown token type", Sign(other_kind), "Unsupported token type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_REFUSED(Bearer(c.token), 401, "UnauthorizedError", c.message);
  }
}

// The steps share one user and run in order. Each row change is undone or replaced before the next
// step, because a condition left behind could answer first and hide the refusal under test.
TEST_F(AuthenticatorTest, UserRefusals) {
  // Starts from fresh valid claims on each call, so an edit made for one step can't leak into the
  // next.
  auto token = [&](auto edit) {
    boost::json::object claims = authtest::UserClaims(user_, org_.id);
    edit(claims);
    return Sign(claims);
  };
  auto same = [](boost::json::object&) {};
  const std::string other_org = uuid::UUID::NewRandom().String();

  // The presence of the "mcp" claim is what gets this otherwise valid token refused; the object
  // inside is just filler.
  EXPECT_REFUSED(Bearer(token([](auto& c) {
                   c["mcp"] = boost::json::object{{"x", 1}};
                 })),
                 401, "UnauthorizedError",
                 "This token was issued for the removed Quillmark (MCP) product and is no longer "
                 "accepted");
  EXPECT_REFUSED(
      Bearer(token([](auto& c) { c["tokenVersionId"] = uuid::UUID::NewRandom().String(); })), 404,
      "NotFound", "Session not found");
  EXPECT_REFUSED(Bearer(token([&](auto& c) { c["organizationId"] = other_org; })), 404, "NotFound",
                 "Organization " + other_org + " not found");

  // The token carries the version its session had at issue. Raising the row to 2 makes every token
  // issued for version 1 stale, and setting it back to 1 below makes the same claims valid again.
  Exec(R"(UPDATE auth_token_sessions SET "accessVersion" = 2 WHERE id = @id)",
       {{"id", user_.session_id}});
  EXPECT_REFUSED(Bearer(token(same)), 401, "StaleSession",
                 "User session is stale, please re-authenticate");
  Exec(R"(UPDATE auth_token_sessions SET "accessVersion" = 1 WHERE id = @id)",
       {{"id", user_.session_id}});

  // A temporary lock is judged against its end time: one minute ago no longer locks, one hour
  // ahead does.
  Exec(R"(UPDATE users SET "temporaryLockDateEnd" = now() - interval '1 minute' WHERE id = @id)",
       {{"id", user_.id}});
  EXPECT_EQ(Bearer(token(same)).status, 204);  // a lock that has ended
  Exec(R"(UPDATE users SET "temporaryLockDateEnd" = now() + interval '1 hour' WHERE id = @id)",
       {{"id", user_.id}});
  EXPECT_REFUSED(Bearer(token(same)), 401, "UnauthorizedError", "Account is locked");
  // Clearing the end date while setting the flag shows that "isLocked" locks the account by
  // itself, with no date needed.
  Exec(R"(UPDATE users SET "temporaryLockDateEnd" = NULL, "isLocked" = true WHERE id = @id)",
       {{"id", user_.id}});
  EXPECT_REFUSED(Bearer(token(same)), 401, "UnauthorizedError", "Account is locked");
  // A user who hasn't accepted is answered as if the row didn't exist.
  Exec(R"(UPDATE users SET "isLocked" = false, "isAccepted" = false WHERE id = @id)",
       {{"id", user_.id}});
  EXPECT_REFUSED(Bearer(token(same)), 404, "NotFound",
                 "User with ID '" + user_.id.String() + "' not found");
  Exec(R"(UPDATE users SET "isAccepted" = true WHERE id = @id)", {{"id", user_.id}});

  Exec(R"(UPDATE memberships SET "isActive" = false WHERE "actorUserId" = @id)",
       {{"id", user_.id}});
  EXPECT_REFUSED(Bearer(token(same)), 403, "ForbiddenError",
                 "User organization membership is inactive");
  // Removes the direct membership for good, so that the success further down can come only from
  // the group.
  Exec(R"(DELETE FROM memberships WHERE "actorUserId" = @id)", {{"id", user_.id}});
  EXPECT_REFUSED(Bearer(token(same)), 403, "ForbiddenError", "User not member of organization");

  // A membership through a group counts.
  const uuid::UUID group = uuid::UUID::NewRandom();
  Exec(R"(INSERT INTO groups (id, "orgId", name) VALUES (@g, @org, 'devs'))",
       {{"g", group}, {"org", org_.id}});
  Exec(R"(INSERT INTO user_group_membership ("userId", "groupId") VALUES (@user, @g))",
       {{"g", group}, {"user", user_.id}});
  // The third row of the chain: the user belongs to the group, and the group, through
  // "actorGroupId", belongs to the organisation. The user has no membership row at this point, and
  // the null status doesn't stop the group's from counting.
  Exec(R"(INSERT INTO memberships (scope, "scopeOrgId", "actorGroupId", status)
          VALUES ('organization', @org, @g, NULL))",
       {{"g", group}, {"org", org_.id}});
  EXPECT_EQ(Bearer(token(same)).status, 204);
  // A token without an organisation acts in none.
  Answer bare = Bearer(token([](auto& c) { c.erase("organizationId"); }));
  ASSERT_EQ(bare.status, 204);
  // With no organisation claim there is nothing to check membership against, so the user passes
  // with a nil OrgID.
  EXPECT_TRUE(bare.caller->OrgID.IsNil());
}

// The token names the root organisation and, separately, the sub-organisation to act in. Both
// claims are checked, and so is the link between them.
TEST_F(AuthenticatorTest, UserInASubOrganization) {
  auto sub = authtest::AddOrganization(db_->Primary(), "Acme EU", org_.id, org_.id);
  ASSERT_TRUE(sub);
  auto token = [&](const std::string& org, const std::string& sub_org) {
    boost::json::object claims = authtest::UserClaims(user_, org_.id);
    claims["organizationId"] = org;
    claims["subOrganizationId"] = sub_org;
    return Sign(claims);
  };
  // Membership in the root organisation doesn't carry down; the user needs a membership row in the
  // sub-organisation itself.
  EXPECT_REFUSED(Bearer(token(org_.id.String(), sub->id.String())), 403, "ForbiddenError",
                 "User not member of organization");
  Exec(R"(INSERT INTO memberships (scope, "scopeOrgId", "actorUserId", status)
          VALUES ('organization', @org, @user, 'accepted'))",
       {{"org", sub->id}, {"user", user_.id}});
  Answer in_sub = Bearer(token(org_.id.String(), sub->id.String()));
  ASSERT_EQ(in_sub.status, 204) << in_sub.message;
  // The caller acts in the sub-organisation, while the root and parent ids still point to "Acme".
  EXPECT_EQ(in_sub.caller->OrgID, sub->id);
  EXPECT_EQ(in_sub.caller->OrgName, "Acme EU");
  EXPECT_EQ(in_sub.caller->RootOrgID, org_.id);
  EXPECT_EQ(in_sub.caller->ParentOrgID, org_.id);

  // The user is a member of the sub-organisation by now, so the refusal comes from the token's
  // organisation not being the one the sub-organisation sits under.
  const std::string stranger = uuid::UUID::NewRandom().String();
  EXPECT_REFUSED(Bearer(token(stranger, sub->id.String())), 403, "ForbiddenError",
                 "Sub-organization does not belong to the token's organization");
  // An unknown sub-organisation is a 400, unlike an unknown organisation, which is a 404.
  const std::string missing = uuid::UUID::NewRandom().String();
  EXPECT_REFUSED(Bearer(token(org_.id.String(), missing)), 400, "BadRequest",
                 "Sub organization " + missing + " not found");
}

// Goes through both ways of judging an identity token: by its row in identity_access_tokens, when
// the renew claims are missing, and by the claims themselves. The row changes build on each other,
// so the order of the steps matters.
TEST_F(AuthenticatorTest, IdentityRefusals) {
  auto full = [&](auto edit) {
    boost::json::object claims = authtest::IdentityClaims(machine_, org_.id);
    edit(claims);
    return Sign(claims);
  };
  auto same = [](boost::json::object&) {};
  // Without the full renew claims the access-token row decides.
  auto from_row = [&] {
    return full([](auto& c) {
      c.erase("jti");
      c.erase("accessTokenTTL");
      c.erase("accessTokenMaxTTL");
    });
  };
  Answer row = Bearer(from_row());
  ASSERT_EQ(row.status, 204) << row.message;
  EXPECT_EQ(row.caller->Name, machine_.name);
  EXPECT_EQ(row.caller->RootOrgID, org_.id);

  const char* token_row = R"(UPDATE identity_access_tokens SET )";
  // The assignment is pasted into the statement as SQL text so that one helper can set any
  // columns; it is meant for literals written in the test. The id is passed as a parameter.
  auto set_row = [&](const std::string& assignment) {
    Exec(std::string(token_row) + assignment + " WHERE id = @id", {{"id", machine_.token_id}});
  };
  // Created 120 seconds ago with a TTL of 60, so it ran out a minute ago.
  set_row(R"("accessTokenTTL" = 60, "createdAt" = now() - interval '2 minutes')");
  EXPECT_REFUSED(Bearer(from_row()), 401, "UnauthorizedError", "Access token TTL expired");
  // The TTL counts from the last renewal once there is one, which gives the token a fresh 60
  // seconds.
  set_row(R"("accessTokenLastRenewedAt" = now())");
  EXPECT_EQ(Bearer(from_row()).status, 204);  // renewed within its TTL
  // The max TTL counts from creation, whatever the renewals: 120 seconds of age exceed 90,
  // although the token was renewed just now.
  set_row(R"("accessTokenMaxTTL" = 90)");
  EXPECT_REFUSED(Bearer(from_row()), 401, "UnauthorizedError", "Access token max TTL expired");
  // Zero takes both time limits out of play, leaving the use count to decide: 3 uses of 3 is
  // already too many.
  set_row(R"("accessTokenTTL" = 0, "accessTokenMaxTTL" = 0, "accessTokenNumUsesLimit" = 3,
             "accessTokenNumUses" = 3)");
  EXPECT_REFUSED(Bearer(from_row()), 401, "UnauthorizedError", "Access token usage limit reached");
  set_row(R"("accessTokenNumUsesLimit" = 0, "isAccessTokenRevoked" = true)");
  EXPECT_REFUSED(Bearer(from_row()), 401, "UnauthorizedError",
                 "Cannot renew revoked or unknown access token");
  // A malformed id gets the same answer as a revoked or unknown row. The three claims are dropped
  // again because the row is consulted only without them.
  EXPECT_REFUSED(Bearer(full([](auto& c) {
                   c.erase("jti");
                   c.erase("accessTokenTTL");
                   c.erase("accessTokenMaxTTL");
                   c["identityAccessTokenId"] = "not-a-uuid";
                 })),
                 401, "UnauthorizedError", "Cannot renew revoked or unknown access token");

  // Revocations, of the token and of all the identity's tokens issued before.
  Exec(R"(INSERT INTO identity_access_token_revocations (id, "identityId", "expiresAt")
          VALUES (@id, @identity, now() + interval '1 hour'))",
       {{"id", machine_.token_id.String()}, {"identity", machine_.id}});
  // A revocation row whose id is the token's id blocks that one token.
  EXPECT_REFUSED(Bearer(full(same)), 401, "UnauthorizedError",
                 "Failed to authorize: token has been revoked");
  // Turns the same row into a revocation of the whole identity by giving it the identity's id.
  // From here on, "revokedAt" is compared with the token's iat.
  Exec(R"(UPDATE identity_access_token_revocations
          SET id = @identityText, "revokedAt" = now() WHERE "identityId" = @identity)",
       {{"identityText", machine_.id.String()}, {"identity", machine_.id}});
  // Issued a minute before the revocation and therefore covered by it. The minute on either side
  // keeps the result independent of small time differences between the test and the database.
  EXPECT_REFUSED(Bearer(full([](auto& c) { c["iat"] = c["iat"].as_int64() - 60; })), 401,
                 "UnauthorizedError", "Failed to authorize: identity tokens have been revoked");
  // Passes although the token's row is still flagged as revoked from the earlier step: with full
  // claims, that flag isn't consulted.
  EXPECT_EQ(Bearer(full([](auto& c) { c["iat"] = c["iat"].as_int64() + 60; })).status, 204);
  Exec(R"(UPDATE identity_access_token_revocations SET "expiresAt" = now() - interval '1 second')");
  // An iat of 0 is older than the revocation, so the token passes only because the revocation
  // itself has expired.
  EXPECT_EQ(Bearer(full([](auto& c) { c["iat"] = 0; })).status, 204);  // no longer in force

  // Identities get a 401 for an inactive or missing membership, where users get a 403.
  Exec(R"(UPDATE memberships SET "isActive" = false WHERE "actorIdentityId" = @id)",
       {{"id", machine_.id}});
  EXPECT_REFUSED(Bearer(full(same)), 401, "UnauthorizedError",
                 "Identity organization membership is inactive");
  Exec(R"(DELETE FROM memberships WHERE "actorIdentityId" = @id)", {{"id", machine_.id}});
  EXPECT_REFUSED(Bearer(full(same)), 401, "UnauthorizedError",
                 "Identity is not a member of the organization");
}

TEST_F(AuthenticatorTest, AnIdentityTokenJudgedByItsRowFollowsTheRow) {
  auto sub = authtest::AddOrganization(db_->Primary(), "Acme EU", org_.id, org_.id);
  ASSERT_TRUE(sub);
  boost::json::object claims = authtest::IdentityClaims(machine_, org_.id);
  claims.erase("jti");
  claims.erase("accessTokenTTL");
  claims.erase("accessTokenMaxTTL");
  const std::string token = Sign(claims);
  // Copies the caller's arguments so that the row id can be added to them; `args` itself is const.
  auto set_row = [&](const std::string& assignment, const pg::Args& args = {}) {
    pg::Args all = args;
    all.Set("id", machine_.token_id);
    Exec("UPDATE identity_access_tokens SET " + assignment + " WHERE id = @id", all);
  };

  // The row's sub-organisation is where the identity acts.
  set_row(R"("subOrganizationId" = @sub)", {{"sub", sub->id}});
  EXPECT_REFUSED(Bearer(token), 401, "UnauthorizedError",
                 "Identity is not a member of the organization");
  Exec(R"(INSERT INTO memberships (scope, "scopeOrgId", "actorIdentityId", status)
          VALUES ('organization', @org, @identity, 'accepted'))",
       {{"org", sub->id}, {"identity", machine_.id}});
  Answer in_sub = Bearer(token);
  ASSERT_EQ(in_sub.status, 204) << in_sub.message;
  // The claims name just the root organisation, so this id can only have come from the row.
  EXPECT_EQ(in_sub.caller->OrgID, sub->id);
  EXPECT_EQ(in_sub.caller->RootOrgID, org_.id);

  // The row's auth method chooses the trusted-IP list, whatever the claims say.
  Exec(R"(UPDATE identity_universal_auths
          SET "accessTokenTrustedIps" = '[{"ipAddress":"10.0.0.1","type":"ipv4"}]'
          WHERE "identityId" = @id)",
       {{"id", machine_.id}});
  EXPECT_REFUSED(Bearer(token), 403, "ForbiddenError",
                 "You are not allowed to access this resource from the current IP address");
  // The claims still say "universal-auth", whose list has just refused 127.0.0.1. With the row
  // switched to a method for which this identity has no list, the same token passes.
  set_row(R"("authMethod" = 'token-auth')");
  EXPECT_EQ(Bearer(token).status, 204);
}

TEST_F(AuthenticatorTest, IdentityUseLimit) {
  boost::json::object claims = authtest::IdentityClaims(machine_, org_.id);
  // Two requests pass and the third is refused. The count is kept in the key store under the
  // identity and token ids, as the key deleted at the end shows, and Redis outlives the test
  // database, hence the clean-up.
  claims["numUsesLimit"] = 2;
  const std::string token = Sign(claims);
  EXPECT_EQ(Bearer(token).status, 204);
  EXPECT_EQ(Bearer(token).status, 204);
  EXPECT_REFUSED(Bearer(token), 401, "UnauthorizedError",
                 "Failed to authorize: token usage limit reached");
  (void)keystore_->DeleteItem(ctx_, "identity-token-uses-remaining:" + machine_.id.String() + ":" +
                                        machine_.token_id.String());
}

TEST_F(AuthenticatorTest, TrustedIPsAndTheProxyHeaders) {
  Exec(R"(UPDATE identity_universal_auths
          SET "accessTokenTrustedIps" = '[{"ipAddress":"10.0.0.0","type":"ipv4","prefix":8}]'
          WHERE "identityId" = @id)",
       {{"id", machine_.id}});
  const std::string token = Sign(authtest::IdentityClaims(machine_, org_.id));
  server::Header forwarded;
  forwarded.Set("X-Forwarded-For", "10.9.9.9, 127.0.0.1");
  const char* refused = "You are not allowed to access this resource from the current IP address";
  // The connection comes from 127.0.0.1; a client's header changes nothing.
  EXPECT_REFUSED(Bearer(token), 403, "ForbiddenError", refused);
  EXPECT_REFUSED(Bearer(token, forwarded), 403, "ForbiddenError", refused);
  // The claims' method chooses the list: another method's, or none.
  for (const char* method : {"token-auth", "no-such-auth"}) {
    boost::json::object claims = authtest::IdentityClaims(machine_, org_.id);
    claims["authMethod"] = method;
    // The list set above belongs to universal-auth. A method with no list for this identity, or an
    // unknown one, puts no limit on the address.
    EXPECT_EQ(Bearer(Sign(claims)).status, 204) << method;
  }

  Rebuild(/*trust_proxy=*/true);
  Answer behind_proxy = Bearer(token, forwarded);
  ASSERT_EQ(behind_proxy.status, 204) << behind_proxy.message;
  // The leftmost entry of "X-Forwarded-For" is taken as the client; the entries after it are
  // proxies.
  EXPECT_EQ(behind_proxy.caller->IPAddress, "10.9.9.9");
  server::Header blank_real_ip;
  // ValidateJWTToken skips the trusted-IP check when the address is empty. A blank header must
  // therefore fall back to the connection's address, or this request would pass.
  blank_real_ip.Set("X-Real-IP", " ");
  EXPECT_REFUSED(Bearer(token, blank_real_ip), 403, "ForbiddenError", refused);
  server::Header junk;
  // Text that isn't an address matches no entry of the list, so the request is refused rather than
  // left unchecked.
  junk.Set("X-Real-IP", "not-an-address");
  EXPECT_REFUSED(Bearer(token, junk), 403, "ForbiddenError", refused);

  // Valid JSON but not a list. It ends as a server error, not as an absent list, which would admit
  // every address.
  Exec(R"(UPDATE identity_universal_auths SET "accessTokenTrustedIps" = '"text"')");
  EXPECT_REFUSED(Bearer(token, forwarded), 500, "DatabaseError", "Something went wrong");
}

TEST_F(AuthenticatorTest, ServiceTokenRefusals) {
  const std::string id = service_.id.String();
  // The "st" prefix decides the kind before the parts are counted, and anything after the secret
  // is ignored. This first success also caches the verified secret.
  EXPECT_EQ(Bearer(service_.token + ".ignored").status, 204);
  EXPECT_REFUSED(Bearer("st." + id + ".wrong"), 401, "UnauthorizedError", "Invalid service token");
  EXPECT_REFUSED(Bearer("st." + id), 401, "UnauthorizedError",
                 "You are not allowed to access this resource");
  // An id that is not a UUID never reaches the database.
  EXPECT_REFUSED(Bearer("st.not-a-uuid.secret"), 401, "UnauthorizedError",
                 "You are not allowed to access this resource");
  const std::string unknown = uuid::UUID::NewRandom().String();
  EXPECT_REFUSED(Bearer("st." + unknown + ".s"), 404, "NotFound",
                 "Service token with ID '" + unknown + "' not found");

  // Expired: refused and deleted, whatever secret comes with it.
  Exec(R"(UPDATE service_tokens SET "expiresAt" = now() - interval '1 second' WHERE id = @id)",
       {{"id", service_.id}});
  // Expiry is checked before the secret: the wrong secret gets the expiry answer, and this request
  // already deletes the row.
  EXPECT_REFUSED(Bearer("st." + id + ".wrong"), 403, "ForbiddenError", "Service token has expired");
  // The secret was verified earlier in this test, yet the answer is 404: a cached secret doesn't
  // replace looking up the row.
  EXPECT_REFUSED(Bearer(service_.token), 404, "NotFound",
                 "Service token with ID '" + id + "' not found");
}

// The client gets a general message, while the log names the step that failed.
TEST_F(AuthenticatorTest, ADatabaseFailureIsTheStepsOwn) {
  Exec("DROP TABLE auth_token_sessions");
  // Kept in a variable so that the request has finished before the log is read.
  Answer a = Bearer(Sign(authtest::UserClaims(user_, org_.id)));
  EXPECT_REFUSED(a, 500, "DatabaseError", "Something went wrong");
  bool logged = false;
  for (const auto& line : log_->Lines()) {
    logged |= line.find(R"("message":"Failed to validate session")") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(AuthenticatorTest, AssumedPrivilegeCookie) {
  auto verifier = std::make_shared<FakeVerifier>();
  Rebuild(false, verifier);
  const std::string user_token = Sign(authtest::UserClaims(user_, org_.id));
  server::Header good;
  // An empty cookie of the right name comes first, and the real one follows in a second Cookie
  // header with quotes. The verifier compares with plain "good", so the empty value must be
  // skipped and the quotes removed.
  good.Add("Cookie", "other=1; kolvarine-project-assume-privileges=; x=y");
  good.Add("Cookie", "kolvarine-project-assume-privileges=\"good\"");
  Answer assumed = Bearer(user_token, good);
  ASSERT_EQ(assumed.status, 204);
  ASSERT_NE(assumed.assumed, nullptr);
  EXPECT_EQ(assumed.assumed->ProjectID, "p-1");
  EXPECT_EQ(verifier->seen.TokenVersionID, user_.session_id);
  EXPECT_EQ(verifier->seen.OrgID, org_.id);
  EXPECT_EQ(verifier->seen.AuthMethod, "email");
  // A cookie that verifies is left in place.
  EXPECT_EQ(assumed.header.Get("Set-Cookie"), "");

  server::Header bad;
  bad.Set("Cookie", "kolvarine-project-assume-privileges=forged");
  Answer cleared = Bearer(user_token, bad);
  // A bad cookie doesn't refuse the request: the user goes on with their own privileges, and the
  // answer tells the browser to drop the cookie through a past Expires and Max-Age=0.
  ASSERT_EQ(cleared.status, 204);
  EXPECT_EQ(cleared.assumed, nullptr);
  EXPECT_EQ(cleared.header.Get("Set-Cookie"),
            "kolvarine-project-assume-privileges=; Path=/api; Expires=Thu, 01 Jan 1970 00:00:00 "
            "GMT; Max-Age=0; HttpOnly; Secure; SameSite=Strict");

  // Only user tokens carry the cookie.
  verifier->seen = {};
  Answer service = Bearer(service_.token, good);
  EXPECT_EQ(service.assumed, nullptr);
  // Still empty after the reset above, so the verifier wasn't asked at all, although the cookie
  // was a good one.
  EXPECT_EQ(verifier->seen.Token, "");
}

TEST_F(AuthenticatorTest, NoSecretInAnyLogLine) {
  const std::string user_token = Sign(authtest::UserClaims(user_, org_.id));
  boost::json::object expired = authtest::UserClaims(user_, org_.id);
  expired["exp"] = 1;
  // Covers an accepted user token, an expired one, one with a damaged signature, an accepted
  // service token and one with a wrong secret, since each takes a different path to the log.
  for (const std::string& t : {user_token, Sign(expired), user_token + "x", service_.token,
                               "st." + service_.id.String() + ".wrong-secret-xyz"}) {
    (void)Bearer(t);
  }
  // Without this the loop below would pass on an empty log and prove nothing.
  ASSERT_FALSE(log_->Lines().empty());
  for (const auto& line : log_->Lines()) {
    EXPECT_EQ(line.find(secret_), std::string::npos) << line;
    EXPECT_EQ(line.find(service_.secret), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-secret-xyz"), std::string::npos) << line;
    // The part after the last dot is the signature, which can't be recreated without the signing
    // secret.
    EXPECT_EQ(line.find(user_token.substr(user_token.rfind('.') + 1)), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kolvarine::apiauth
