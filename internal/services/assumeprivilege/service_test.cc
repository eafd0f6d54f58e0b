/*
 * Runs the service and the JWT code against a fake permission service whose rules the tests edit
 * to grant or withdraw a right. The fixture starts with a requester who may assume both kinds of
 * actor and with two targets who are members. Tests either issue a token and verify it, or sign
 * claims of their own to reach refusals that an issued token would not meet.
 */
#include "internal/services/assumeprivilege/service.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/libs/errutil/error.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/auth/jwt.h"

namespace kolvarine::assumeprivilege {
namespace {

// Signs for the service and for the Sign helper alike, so hand-made claims pass the signature
// check unless a test names another key.
const std::string kSecret = "assume-privilege-test-secret";
const uuid::UUID kRequester = *uuid::UUID::Parse("11111111-1111-4111-8111-111111111111");
const uuid::UUID kTarget = *uuid::UUID::Parse("22222222-2222-4222-8222-222222222222");
const uuid::UUID kRobot = *uuid::UUID::Parse("33333333-3333-4333-8333-333333333333");
const uuid::UUID kOrg = *uuid::UUID::Parse("44444444-4444-4444-8444-444444444444");
const uuid::UUID kSession = *uuid::UUID::Parse("55555555-5555-4555-8555-555555555555");

// Answers each actor with the ability of its rule text, or 403 when it has none.
class FakePermission final : public PermissionService {
 public:
  // Rule text by actor ID; an actor without an entry counts as no member. The project in the
  // question plays no part.
  std::map<uuid::UUID, std::string> rules;
  // The questions in the order they came; mutable because the interface's method is const.
  mutable std::vector<permission::GetProjectPermissionArgs> asked;

  errutil::Result<permission::GetProjectPermissionResult> GetProjectPermission(
      const context::Context&, const permission::GetProjectPermissionArgs& args) const override {
    asked.push_back(args);
    auto it = rules.find(args.ActorID);
    if (it == rules.end()) return errutil::Fail(errutil::Forbidden("not a member"));
    auto ability = tavrel::LoadFromJSON(it->second, permission::PermissionFieldOps());
    // Carries the loader's message, so a mistyped rule can be told from "not a member" in the
    // error text.
    if (!ability) return errutil::Fail(errutil::Err(ability.error().message()));
    permission::GetProjectPermissionResult result;
    result.Permission.Ability = *ability;
    return result;
  }
};

// Covers both subjects, so either branch of the service lets the requester through. kMember lacks
// the right, which is enough for a target, since only its membership counts.
constexpr char kMayAssumeAll[] =
    R"([{"action":"assume-privileges","subject":["member","identity"]}])";
constexpr char kMember[] = R"([{"action":"read","subject":"secrets"}])";

// gtest builds a new fixture for each test, so rules edited in one do not reach the next.
class AssumePrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    permission_->rules = {{kRequester, kMayAssumeAll}, {kTarget, kMember}, {kRobot, kMember}};
    // The service shares the fake with the fixture, so a later edit of the rules takes effect on
    // its next question without building it anew.
    service_ = NewService(
        ctx_, logger_,
        {.AuthSecret = cipher::SecretBytes(std::string_view(kSecret)), .Permission = permission_});
  }

  // The type is not matched to the ID, so callers pair "identity" with kRobot and "user" with
  // kTarget.
  AssumeProjectPrivilegesOpts Opts(const std::string& type, const uuid::UUID& target) {
    return {.TargetActorType = type,
            .TargetActorID = target,
            .ProjectID = "proj-1",
            .RequesterID = kRequester,
            .RequesterOrgID = kOrg,
            .AuthMethod = "email",
            .TokenVersionID = kSession};
  }
  // Session, auth method and organization agree with Opts by default, so a refusal stems from the
  // token or the rules.
  VerifyTokenOpts Verify(std::string token, const uuid::UUID& session = kSession) {
    return {
        .Token = std::move(token), .TokenVersionID = session, .AuthMethod = "email", .OrgID = kOrg};
  }
  std::string Sign(boost::json::object claims, std::string_view key = kSecret) {
    return auth::SignHS256(claims,
                           std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  }
  // The claims of a token that passes, with the names the service writes; each bad case changes
  // just one of them.
  boost::json::object Claims() {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return {{"tokenVersionId", kSession.String()},
            {"actorType", "user"},
            {"actorId", kTarget.String()},
            {"projectId", "proj-1"},
            {"requesterId", kRequester.String()},
            {"iat", now},
            {"exp", now + 3600}};
  }
  // Returns the typed error, to compare status and text. It uses EXPECT because gtest's fatal
  // ASSERT macros need a function returning void; on a surprise it hands back an empty error and
  // the test goes on.
  errutil::Error Refusal(const VerifyTokenOpts& opts) {
    auto details = service_->VerifyAssumePrivilegeToken(ctx_, opts);
    EXPECT_FALSE(details.has_value());
    if (details) return {};
    const errutil::Error* e = details.error().As<errutil::Error>();
    EXPECT_NE(e, nullptr) << details.error().Text();
    return e ? *e : errutil::Error();
  }

  context::Context ctx_ = context::Context::Background();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo)};
  std::shared_ptr<FakePermission> permission_ = std::make_shared<FakePermission>();
  std::unique_ptr<Service> service_;
};

// The full round: issue, open the token with the key to see its claims, then verify it under the
// same session.
TEST_F(AssumePrivilegeTest, AnIssuedTokenVerifiesForItsSession) {
  auto issued = service_->AssumeProjectPrivileges(ctx_, Opts("identity", kRobot));
  ASSERT_TRUE(issued.has_value()) << issued.error().Text();
  EXPECT_EQ(issued->ActorType, "identity");
  EXPECT_EQ(issued->ProjectID, "proj-1");

  const auto key = std::span(reinterpret_cast<const uint8_t*>(kSecret.data()), kSecret.size());
  auto claims = auth::VerifyHS256(issued->AssumePrivilegesToken, key, auth::Clock::now());
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->at("requesterId").as_string(), kRequester.String());
  // Exact, with no tolerance, because the service takes both times from one clock reading.
  EXPECT_EQ(claims->at("exp").to_number<int64_t>() - claims->at("iat").to_number<int64_t>(), 3600);

  // Issuing asked two questions, requester then target; this call adds a third, the one that
  // back() returns below.
  auto details = service_->VerifyAssumePrivilegeToken(ctx_, Verify(issued->AssumePrivilegesToken));
  ASSERT_TRUE(details.has_value()) << details.error().Text();
  EXPECT_EQ(details->TokenVersionID, kSession);
  EXPECT_EQ(details->ProjectID, "proj-1");
  EXPECT_EQ(details->RequesterID, kRequester);
  EXPECT_EQ(details->ActorType, "identity");
  EXPECT_EQ(details->ActorID, kRobot);
  // The requester's own permission was asked for the token's project, any type.
  EXPECT_EQ(permission_->asked.back().ActorID, kRequester);
  EXPECT_EQ(permission_->asked.back().ActionProjectType, "any");
}

TEST_F(AssumePrivilegeTest, IssuingIsRefusedWithoutTheRightOrATargetMember) {
  // The right covers identities only, so a user target is refused although it is a member.
  permission_->rules[kRequester] = R"([{"action":"assume-privileges","subject":"identity"}])";
  auto member = service_->AssumeProjectPrivileges(ctx_, Opts("user", kTarget));
  ASSERT_FALSE(member.has_value());
  EXPECT_EQ(member.error().Text(), "You do not have permission to assume member privileges");
  permission_->rules[kRequester] = R"([{"action":"assume-privileges","subject":"member"}])";
  auto robot = service_->AssumeProjectPrivileges(ctx_, Opts("identity", kRobot));
  ASSERT_FALSE(robot.has_value());
  EXPECT_EQ(robot.error().As<errutil::Error>()->status(), 403);
  EXPECT_EQ(robot.error().Text(), "You do not have permission to assume identity privileges");

  // The requester holds the member right by now, so this refusal can only come from the missing
  // target: 400 instead of 403.
  permission_->rules.erase(kTarget);
  auto stranger = service_->AssumeProjectPrivileges(ctx_, Opts("user", kTarget));
  ASSERT_FALSE(stranger.has_value());
  EXPECT_EQ(stranger.error().As<errutil::Error>()->status(), 400);
  EXPECT_EQ(stranger.error().Text(),
            "Target actor is not a member of this project: AssumeProjectPrivileges: not a member");
}

// Takes first the refusals that the token itself causes, one altered claim or key at a time, then
// those that come from the requester's rules while the token stays good.
TEST_F(AssumePrivilegeTest, EveryRefusalOfACookie) {
  boost::json::object other_session = Claims();
  // A well-formed ID, so the comparison of sessions refuses it and not a parse.
  other_session["tokenVersionId"] = uuid::UUID::NewRandom().String();
  boost::json::object expired = Claims();
  // Ten seconds before issue, so already past when verified: iat 1000 gives exp 990.
  expired["exp"] = expired["iat"].to_number<int64_t>() - 10;
  boost::json::object bad_requester = Claims();
  bad_requester["requesterId"] = "nope";
  boost::json::object bad_actor = Claims();
  bad_actor["actorId"] = 42;  // not text: the token cannot be read
  // An empty string is still text, so ReadClaims accepts it and the UUID parse refuses it, with a
  // different message from the number above.
  boost::json::object bad_actor_id = Claims();
  bad_actor_id["actorId"] = "";
  boost::json::object identity_target = Claims();
  identity_target["actorType"] = "identity";

  const struct {
    std::string name, token;
    int status;
    std::string text;
  } cases[] = {
      {"garbage", "a.b.c", 401, "Invalid assume privilege token: VerifyAssumePrivilegeToken: "},
      {"other key", Sign(Claims(), "another-secret"), 401,
       "Invalid assume privilege token: VerifyAssumePrivilegeToken: token signature is invalid"},
      {"expired", Sign(expired), 401,
       "Invalid assume privilege token: VerifyAssumePrivilegeToken: token has invalid claims"},
      {"not text", Sign(bad_actor), 401, "Invalid assume privilege token"},
      {"session", Sign(other_session), 403, "Invalid token version"},
      {"requester", Sign(bad_requester), 401, "Invalid requester ID in token"},
      {"actor", Sign(bad_actor_id), 401, "Invalid actor ID in token"},
  };
  for (const auto& c : cases) {
    const errutil::Error e = Refusal(Verify(c.token));
    EXPECT_EQ(e.status(), c.status) << c.name;
    // Only the start is compared, which leaves the exact cause open where a case does not spell it
    // out.
    EXPECT_TRUE(e.Text().starts_with(c.text)) << c.name << ": " << e.Text();
  }

  // Each rule grants only the kind of target that the token does not name, so the signature, dates
  // and session all pass and the right alone is missing.
  permission_->rules[kRequester] = R"([{"action":"assume-privileges","subject":"identity"}])";
  EXPECT_EQ(Refusal(Verify(Sign(Claims()))).Text(),
            "Requester no longer has permission to assume member privileges");
  permission_->rules[kRequester] = R"([{"action":"assume-privileges","subject":"member"}])";
  // The actor ID is still kTarget's; the claim's type alone selects the identity check.
  EXPECT_EQ(Refusal(Verify(Sign(identity_target))).Text(),
            "Requester no longer has permission to assume identity privileges");
  // Without a rule the lookup itself fails, which gives the lost-access text instead of the
  // lost-right ones.
  permission_->rules.erase(kRequester);
  const errutil::Error gone = Refusal(Verify(Sign(Claims())));
  EXPECT_EQ(gone.status(), 403);
  EXPECT_EQ(gone.Text(),
            "Requester no longer has project access: VerifyAssumePrivilegeToken: not a member");
}

}  // namespace
}  // namespace kolvarine::assumeprivilege
