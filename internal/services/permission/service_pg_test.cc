// Project permission resolution over a seeded database: memberships of users,
// groups and identities, built-in and custom roles, privileges, temporary access,
// templates, service tokens, assumed privileges, and every refusal.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/database/pg/pgtest/fixture.h"
#include "internal/libs/errutil/error.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/permission/project/actions.h"
#include "internal/services/permission/service.h"

namespace kolvarine::permission {
namespace {

namespace secrets = project::actions::secrets;
using project::SecretSubject;

// The name defaults to "KEY" so that tests about environments and paths can leave it out. A test
// whose rule has a secretName condition passes its own third argument.
SecretSubject Secret(std::string env, std::string path, std::string name = "KEY") {
  SecretSubject s;
  s.Environment = std::move(env);
  s.SecretPath = std::move(path);
  s.SecretName = std::move(name);
  return s;
}

// SetUp runs before each test, so every test starts from its own TestDatabase holding one
// organization and one project of type secret-manager. The helpers below insert rows and return
// their ids as text, which tests chain: an actor's id goes into NewMembership, and the
// membership's id into AddRole.
class PermissionTest : public pgtest::DatabaseTest {
 protected:
  void SetUp() override {
    // The macro is what introduces `admin`; the next line passes it on to Create.
    KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
    auto db = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs with a
    // null db_ or service_.
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    handle_ = db_->NewDB();
    // The service gets a raw pointer to the handle and does not own it; handle_ keeps it alive.
    service_ = NewService(ctx_, logger_, {.db = handle_.get()});
    org_ = NewId();
    Exec("INSERT INTO organizations (id, name) VALUES ('" + org_ + "', 'org')");
    project_ = "proj-1";
    Exec("INSERT INTO projects (id, name, \"orgId\", type) VALUES ('" + project_ + "', 'p', '" +
         org_ + "', 'secret-manager')");
  }

  static std::string NewId() { return uuid::UUID::NewRandom().String(); }
  // The ASSERT returns from Exec alone, not from the calling test. A failed statement marks the
  // test as failed and prints the SQL, but the lines after the call still run, so later failures
  // may just follow from the first one.
  void Exec(const std::string& sql) {
    auto s = db_->Exec(sql);
    ASSERT_TRUE(s.has_value()) << sql << ": " << s.error().Text();
  }
  // Wraps text as an SQL string literal, doubling each single quote: it's becomes 'it''s'. Double
  // quotes pass unchanged, so JSON can go through as it is. Ids made by NewId are joined in
  // without it, since UUID text holds no quotes.
  static std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }

  // An empty username is stored as NULL rather than as an empty string.
  // EveryRefusalOfAMembersQuestion relies on this to reach the username error.
  std::string NewUser(const std::string& username = "dana") {
    std::string id = NewId();
    Exec("INSERT INTO users (id, username) VALUES ('" + id + "', " +
         (username.empty() ? "NULL" : Quote(username)) + ")");
    return id;
  }
  std::string NewIdentity(const std::string& name = "robot") {
    std::string id = NewId();
    Exec("INSERT INTO identities (id, name, \"orgId\") VALUES ('" + id + "', " + Quote(name) +
         ", '" + org_ + "')");
    return id;
  }
  // A project membership held by `column` ("actorUserId", "actorIdentityId",
  // "actorGroupId") = actor.
  std::string NewMembership(const std::string& column, const std::string& actor,
                            const std::string& project = "") {
    // `column` goes into the statement as a quoted identifier, so it must be spelled exactly like
    // the table's column, capitals included. An empty `project` means the seeded project_.
    std::string id = NewId();
    Exec("INSERT INTO memberships (id, scope, \"scopeOrgId\", \"scopeProjectId\", \"" + column +
         "\") VALUES ('" + id + "', 'project', '" + org_ + "', " +
         Quote(project.empty() ? project_ : project) + ", '" + actor + "')");
    return id;
  }
  // `temporary` is empty for a permanent role, else the SQL of the end time
  // ("NULL", "now() - interval '1 hour'").
  void AddRole(const std::string& membership, const std::string& role,
               const std::string& custom_role = "", const std::string& temporary = "") {
    // Two columns come from `temporary`: empty gives "false, NULL", while "NULL" gives "true,
    // NULL", a temporary role with no end time. The text is spliced in unquoted so that the
    // database evaluates now() at the insert. An empty `custom_role` leaves customRoleId NULL.
    Exec(
        "INSERT INTO membership_roles (\"membershipId\", role, \"customRoleId\", "
        "\"isTemporary\", \"temporaryAccessEndTime\") VALUES ('" +
        membership + "', " + Quote(role) + ", " +
        (custom_role.empty() ? "NULL" : "'" + custom_role + "'") + ", " +
        (temporary.empty() ? "false, NULL" : "true, " + temporary) + ")");
  }
  // `packed` is JSON text: a list of rules, each itself a list of comma-separated actions,
  // subject, conditions and an optional inversion mark. The role belongs to project_. The returned
  // id goes to AddRole as `custom_role`, together with the role name "custom".
  std::string NewCustomRole(const std::string& slug, const std::string& packed) {
    std::string id = NewId();
    Exec("INSERT INTO roles (id, slug, permissions, \"projectId\") VALUES ('" + id + "', " +
         Quote(slug) + ", " + Quote(packed) + ", " + Quote(project_) + ")");
    return id;
  }

  // Builds a question that matches the seeded project and organization; refusal tests then change
  // one field of it. The parse results are dereferenced unchecked, so `actor_id` and org_ must be
  // valid UUID text.
  GetProjectPermissionArgs Args(const std::string& actor_type, const std::string& actor_id,
                                const std::string& type = "secret-manager") {
    return {.Actor = actor_type,
            .ActorID = *uuid::UUID::Parse(actor_id),
            .ProjectID = project_,
            .ActorAuthMethod = "email",
            .ActorOrgID = *uuid::UUID::Parse(org_),
            .ActionProjectType = type};
  }
  tavrel::Ability AbilityOf(const GetProjectPermissionArgs& args,
                            const context::Context& ctx = context::Context::Background()) {
    auto result = service_->GetProjectPermission(ctx, args);
    // gtest evaluates the streamed text only when the check fails, so error() is not touched on a
    // result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error().Text();
    // After a failure the caller gets a default ability, which lets the test go on to its other
    // checks instead of reading a result that is not there.
    return result ? result->Permission.Ability : tavrel::Ability();
  }
  // The application error of a refused question.
  errutil::Error Refusal(const GetProjectPermissionArgs& args) {
    auto result = service_->GetProjectPermission(ctx_, args);
    EXPECT_FALSE(result.has_value());
    if (result) return {};
    // The pointer refers into `result`, so the error is returned by value before `result` goes out
    // of scope. An error of another type yields null, which fails the test and gives back a
    // default Error.
    const errutil::Error* e = result.error().As<errutil::Error>();
    EXPECT_NE(e, nullptr) << result.error().Text();
    return e != nullptr ? *e : errutil::Error();
  }

  context::Context ctx_ = context::Context::Background();
  // Shared with the handler below, so a test can read back what the service logged.
  std::shared_ptr<logutil::MemoryWriter> log_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(log_, logutil::Level::kInfo)};
  // Must stay declared before service_: members are destroyed in reverse order, so the service
  // goes first and does not outlive the handle it points to.
  std::unique_ptr<pg::DB> handle_;
  std::unique_ptr<Service> service_;
  std::string org_, project_;
};

TEST_F(PermissionTest, AViewerWithACustomRoleGetsBothLists) {
  const std::string user = NewUser();
  const std::string membership = NewMembership("actorUserId", user);
  AddRole(membership, "viewer");
  // The packed rule grants two actions through one string, "edit,create", and its condition limits
  // both to environment dev.
  AddRole(membership, "custom",
          NewCustomRole("dev-editor", R"([["edit,create", "secrets", {"environment": "dev"}]])"));

  auto result = service_->GetProjectPermission(ctx_, Args("user", user));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  const tavrel::Ability& a = result->Permission.Ability;
  EXPECT_TRUE(tavrel::Can(a, secrets::kDescribeSecret, Secret("prod", "/")));
  EXPECT_TRUE(tavrel::Can(a, secrets::kReadValue, Secret("prod", "/")));
  // The viewer role allows describing a secret and reading its value, but not the separate kRead
  // action. The custom rule does not add it either, even in dev, where that rule applies.
  EXPECT_FALSE(tavrel::Can(a, secrets::kRead, Secret("dev", "/")));
  EXPECT_TRUE(tavrel::Can(a, secrets::kEdit, Secret("dev", "/")));
  EXPECT_TRUE(tavrel::Can(a, secrets::kCreate, Secret("dev", "/a")));
  EXPECT_FALSE(tavrel::Can(a, secrets::kEdit, Secret("prod", "/")));
  // The environment matches here, but delete is not among the rule's actions.
  EXPECT_FALSE(tavrel::Can(a, secrets::kDelete, Secret("dev", "/")));

  ASSERT_EQ(result->Memberships.size(), 1u);
  EXPECT_EQ(result->Memberships[0].ID.String(), membership);
  EXPECT_EQ(result->Memberships[0].Roles.size(), 2u);
  EXPECT_TRUE(result->HasRole("viewer"));
  // The role is stored as "custom"; HasRole finds it through CustomRoleSlug.
  EXPECT_TRUE(result->HasRole("dev-editor"));
  EXPECT_FALSE(result->HasRole("admin"));
  EXPECT_FALSE(result->HasProjectEnforcement(kEnforceEncryptedSecretManagerSecretMetadata));
}

TEST_F(PermissionTest, AnInvertedCustomRuleTakesAwayWhatAnotherGrants) {
  const std::string user = NewUser();
  const std::string membership = NewMembership("actorUserId", user);
  AddRole(membership, "member");
  // The fourth element, 1, inverts the rule: it forbids read in prod instead of granting it.
  // Member grants read everywhere, so dev stays readable and prod does not.
  AddRole(membership, "custom",
          NewCustomRole("no-prod", R"([["read", "secrets", {"environment": "prod"}, 1]])"));
  const tavrel::Ability a = AbilityOf(Args("user", user));
  EXPECT_TRUE(tavrel::Can(a, secrets::kRead, Secret("dev", "/")));
  EXPECT_FALSE(tavrel::Can(a, secrets::kRead, Secret("prod", "/")));
  // The inverted rule names read alone, so member's edit in prod is untouched.
  EXPECT_TRUE(tavrel::Can(a, secrets::kEdit, Secret("prod", "/")));
}

TEST_F(PermissionTest, TemporaryAccessCountsOnlyUntilItEnds) {
  const std::string user = NewUser();
  const std::string membership = NewMembership("actorUserId", user);
  AddRole(membership, "admin", "", "now() - interval '1 minute'");  // expired
  // A temporary role without an end time counts as not active, rather than as lasting forever.
  AddRole(membership, "member", "", "NULL");                        // no end time
  AddRole(membership, "viewer", "", "now() + interval '1 hour'");
  auto result = service_->GetProjectPermission(ctx_, Args("user", user));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  const tavrel::Ability& a = result->Permission.Ability;
  EXPECT_TRUE(tavrel::Can(a, secrets::kReadValue, Secret("dev", "/")));  // viewer
  // Member grants kRead, as the test above shows, and viewer does not. A refusal here therefore
  // proves that neither the expired role nor the one without an end time added rules.
  EXPECT_FALSE(tavrel::Can(a, secrets::kRead, Secret("dev", "/")));      // neither admin nor member
  // The membership still lists every role.
  EXPECT_TRUE(result->HasRole("admin"));
  // HasRole reports what is assigned, not what is in force: it is true for "member" although that
  // role grants nothing here. Code that decides on access has to ask the ability.
  EXPECT_TRUE(result->HasRole("member"));
}

TEST_F(PermissionTest, GroupMembershipsAndAdditionalPrivilegesCount) {
  const std::string user = NewUser();
  const std::string group = NewId();
  Exec("INSERT INTO groups (id, \"orgId\", name) VALUES ('" + group + "', '" + org_ + "', 'g')");
  // This row is the user's only link to the project: the membership below is held by the group,
  // not by the user.
  Exec("INSERT INTO user_group_membership (\"userId\", \"groupId\") VALUES ('" + user + "', '" +
       group + "')");
  AddRole(NewMembership("actorGroupId", group), "viewer");
  // An additional privilege is tied to the user and the project directly, without a role or
  // membership, and carries rules in the same packed form as a custom role.
  Exec(R"(INSERT INTO additional_privileges (permissions, "actorUserId", "projectId") VALUES )"
       R"(('[["delete", "secrets", {"secretPath": {"$glob": "/tmp/**"}}]]', ')" +
       user + "', " + Quote(project_) + ")");
  const tavrel::Ability a = AbilityOf(Args("user", user));
  EXPECT_TRUE(tavrel::Can(a, secrets::kDescribeSecret, Secret("dev", "/")));
  EXPECT_TRUE(tavrel::Can(a, secrets::kDelete, Secret("dev", "/tmp/x")));
  EXPECT_FALSE(tavrel::Can(a, secrets::kDelete, Secret("dev", "/keep")));
  // Another user of the organisation is no member through that group.
  EXPECT_EQ(Refusal(Args("user", NewUser("eve"))).status(), 403);
}

TEST_F(PermissionTest, TemplatesFillInTheActorsValues) {
  // The double quote in the name matters: the value is inserted into rules that are JSON text,
  // where a raw quote would end the string early.
  const std::string user = NewUser("o\"neil");
  Exec(
      "INSERT INTO identity_metadata (key, value, \"userId\", \"orgId\") VALUES ('team', 'blue', "
      "'" +
      user + "', '" + org_ + "')");
  const std::string membership = NewMembership("actorUserId", user);
  AddRole(membership, "custom", NewCustomRole("templated", R"([
            ["read", "secrets", {"secretPath": {"$glob": "/{{ identity.metadata.team }}/**"}}],
            ["edit", "secrets", {"environment": "{{identity.metadata.nope}}"}],
            ["delete", "secrets", {"secretName": "{{identity.username}}"}],
            ["create", "secrets", {"secretName": "{{identity.id}}"}]])"));
  const tavrel::Ability a = AbilityOf(Args("user", user));
  EXPECT_TRUE(tavrel::Can(a, secrets::kRead, Secret("dev", "/blue/api")));
  EXPECT_FALSE(tavrel::Can(a, secrets::kRead, Secret("dev", "/red/api")));
  // An unknown path stays as written, so only that very text matches.
  EXPECT_TRUE(tavrel::Can(a, secrets::kEdit, Secret("{{identity.metadata.nope}}", "/")));
  // Had the unknown path been replaced by an empty string, the rule would match an empty
  // environment.
  EXPECT_FALSE(tavrel::Can(a, secrets::kEdit, Secret("", "/")));
  // A quote in the value is inserted escaped and compares as itself.
  EXPECT_TRUE(tavrel::Can(a, secrets::kDelete, Secret("dev", "/", "o\"neil")));
  EXPECT_TRUE(tavrel::Can(a, secrets::kCreate, Secret("dev", "/", user)));
}

TEST_F(PermissionTest, AMachineIdentitysTemplatesReadItsAuthDetails) {
  const std::string robot = NewIdentity();
  // Metadata of a machine identity hangs on identityId, where the user in the previous test has
  // userId.
  Exec("INSERT INTO identity_metadata (key, value, \"identityId\") VALUES ('env', 'dev', '" +
       robot + "')");
  AddRole(NewMembership("actorIdentityId", robot), "custom",
          NewCustomRole("k8s", R"([["read", "secrets", {
            "secretPath": "/{{identity.auth.kubernetes.namespace}}",
            "environment": "{{identity.metadata.env}}"}]])"));
  // The Kubernetes details come from the request's identity in the context, while the metadata
  // comes from the database. The rule below needs both: its path becomes "/payments" and its
  // environment "dev".
  auto caller = std::make_shared<identity::Identity>();
  caller->Actor = "identity";
  caller->ActorID = *uuid::UUID::Parse(robot);
  auto info = std::make_shared<identity::AuthInfo>();
  info->IdentityID = caller->ActorID;
  info->Kubernetes = std::make_shared<identity::AuthKubernetes>(
      identity::AuthKubernetes{.Namespace = "payments", .Name = "sa"});
  caller->IdentityAuthInfo = info;
  const context::Context ctx = identity::WithIdentity(ctx_, caller);

  const tavrel::Ability a = AbilityOf(Args("identity", robot), ctx);
  EXPECT_TRUE(tavrel::Can(a, secrets::kRead, Secret("dev", "/payments")));
  // The path matches but the environment does not; every condition of a rule has to hold.
  EXPECT_FALSE(tavrel::Can(a, secrets::kRead, Secret("prod", "/payments")));
  // Without the request's identity the auth map is empty: the path stays as written.
  const tavrel::Ability bare = AbilityOf(Args("identity", robot));
  // The metadata is still read from the database, so the environment condition is met. It is the
  // unfilled path that refuses.
  EXPECT_FALSE(tavrel::Can(bare, secrets::kRead, Secret("dev", "/payments")));
}

TEST_F(PermissionTest, AssumedPrivilegesAnswerForTheTargetInThatProjectOnly) {
  const std::string user = NewUser();
  // Viewer does not grant kRead and admin does, so kRead tells whose rules were used in each
  // answer below.
  AddRole(NewMembership("actorUserId", user), "viewer");
  const std::string robot = NewIdentity();
  AddRole(NewMembership("actorIdentityId", robot), "admin");
  Exec("INSERT INTO projects (id, \"orgId\", type) VALUES ('proj-2', '" + org_ +
       "', 'secret-manager')");
  AddRole(NewMembership("actorUserId", user, "proj-2"), "viewer");

  // The assumption names the requester, the project and the target actor. The checks that follow
  // vary the project and then the requester, and each change brings back the asking actor's own
  // rules.
  const context::Context ctx = identity::WithAssumedPrivilege(
      ctx_, std::make_shared<identity::AssumedPrivilegeDetails>(
                identity::AssumedPrivilegeDetails{.TokenVersionID = uuid::UUID::NewRandom(),
                                                  .ProjectID = project_,
                                                  .RequesterID = *uuid::UUID::Parse(user),
                                                  .ActorType = "identity",
                                                  .ActorID = *uuid::UUID::Parse(robot)}));
  EXPECT_TRUE(tavrel::Can(AbilityOf(Args("user", user), ctx), secrets::kRead, Secret("dev", "/")));
  GetProjectPermissionArgs other = Args("user", user);
  other.ProjectID = "proj-2";
  // The user is a plain viewer in proj-2, so this refusal shows that the robot's admin role was
  // not carried over.
  EXPECT_FALSE(tavrel::Can(AbilityOf(other, ctx), secrets::kRead, Secret("dev", "/")));
  // Another user's question is not changed by them.
  const std::string eve = NewUser("eve");
  AddRole(NewMembership("actorUserId", eve), "viewer");
  EXPECT_FALSE(tavrel::Can(AbilityOf(Args("user", eve), ctx), secrets::kRead, Secret("dev", "/")));
}

TEST_F(PermissionTest, CustomPermissionsThatDoNotParseAddNothingAndAreLogged) {
  const std::string user = NewUser();
  const std::string membership = NewMembership("actorUserId", user);
  // The text is valid JSON but an object where a list of rules is expected, so the whole role
  // drops out. The viewer role beside it still counts, and the question itself succeeds.
  AddRole(membership, "custom", NewCustomRole("broken", R"({"not": "a list"})"));
  AddRole(membership, "viewer");
  const tavrel::Ability a = AbilityOf(Args("user", user));
  EXPECT_TRUE(tavrel::Can(a, secrets::kReadValue, Secret("dev", "/")));
  const std::vector<std::string> lines = log_->Lines();
  // The writer collects everything this service logs from Info upwards, so any further log line on
  // this path would break the count.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"WARN")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("custom role permission parse failed (fail-closed: role contributes "
                          "no rules)"),
            std::string::npos);
  EXPECT_NE(lines[0].find(R"("projectId":"proj-1")"), std::string::npos);
  EXPECT_NE(lines[0].find("custom role permissions parse failed: "), std::string::npos);
}

TEST_F(PermissionTest, EnforcementFollowsTheProjectsFlag) {
  // No WHERE clause is needed, since the seeded project is the only row.
  Exec("UPDATE projects SET \"enforceEncryptedSecretManagerSecretMetadata\" = true");
  const std::string user = NewUser();
  // A membership whose role is "no-access" still counts as membership: the question succeeds with
  // an ability that denies, instead of being refused with 403.
  AddRole(NewMembership("actorUserId", user), "no-access");
  // "any" is accepted although the project is of type secret-manager; "kms" would be refused as a
  // type mismatch.
  auto result = service_->GetProjectPermission(ctx_, Args("user", user, "any"));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->HasProjectEnforcement(kEnforceEncryptedSecretManagerSecretMetadata));
  // An unknown enforcement name answers false even while the project's flag is on.
  EXPECT_FALSE(result->HasProjectEnforcement("somethingElse"));
  EXPECT_FALSE(tavrel::Can(result->Permission.Ability, secrets::kDescribeSecret, Secret("d", "/")));
}

// One expected refusal. `name` only labels the failure output, while `kind` is compared with the
// error's name().
struct RefusalCase {
  std::string name;
  std::string kind;
  int status;
  std::string message;
  std::string text;  // the whole error text: message, then ": " and the cause
};

// Uses EXPECT throughout, so one wrong field does not hide the others.
void ExpectRefusal(const errutil::Error& e, const RefusalCase& want) {
  EXPECT_EQ(e.name(), want.kind) << want.name;
  EXPECT_EQ(e.status(), want.status) << want.name;
  EXPECT_EQ(e.message(), want.message) << want.name;
  EXPECT_EQ(e.Text(), want.text) << want.name;
}

TEST_F(PermissionTest, EveryRefusalOfAMembersQuestion) {
  const std::string user = NewUser();
  // The actor is an admin, so the refusals below cannot come from a lack of rights; each question
  // differs from an accepted one in a single respect.
  AddRole(NewMembership("actorUserId", user), "admin");
  const std::string nameless = NewUser("");
  AddRole(NewMembership("actorUserId", nameless), "admin");
  const std::string other_org = NewId();
  Exec("INSERT INTO organizations (id) VALUES ('" + other_org + "')");

  GetProjectPermissionArgs bad_actor = Args("user", user);
  bad_actor.Actor = "robot";
  GetProjectPermissionArgs missing = Args("user", user);
  missing.ProjectID = "nope";
  GetProjectPermissionArgs elsewhere = Args("user", user);
  elsewhere.ActorOrgID = *uuid::UUID::Parse(other_org);
  const std::string stranger = NewUser("eve");

  ExpectRefusal(Refusal(bad_actor),
                {"actor", "BadRequest", 400, "Invalid actor provided",
                 "Invalid actor provided: GetProjectPermission: unsupported actor type robot"});
  ExpectRefusal(Refusal(missing), {"project", "NotFound", 404, "Project with nope not found",
                                   "Project with nope not found: GetProjectPermission: project "
                                   "not found in DB"});
  // The message ends in a full stop and the cause is joined with ": ", which gives the ".: " in
  // the expected text.
  ExpectRefusal(
      Refusal(elsewhere),
      {"org", "ForbiddenError", 403, "This project does not belong to your selected organization.",
       "This project does not belong to your selected organization.: "
       "GetProjectPermission(projectId=proj-1): org mismatch projectOrg=" +
           org_ + " actorOrg=" + other_org});
  ExpectRefusal(Refusal(Args("user", user, "kms")),
                {"type", "BadRequest", 400,
                 "The project is of type secret-manager. Operations of type kms are not allowed.",
                 "The project is of type secret-manager. Operations of type kms are not allowed.: "
                 "GetProjectPermission(projectId=proj-1): type mismatch"});
  const std::string not_member =
      "You are not a member of this project with ID proj-1. Please assign this user to the "
      "project with the appropriate permissions, then try again.";
  ExpectRefusal(Refusal(Args("user", stranger)),
                {"member", "ForbiddenError", 403, not_member,
                 not_member + ": GetProjectPermission(projectId=proj-1, actorId=" + stranger +
                     "): no membership found"});
  // This user is an admin member, yet the question fails, because the NULL username cannot be read
  // as text. Just the start of the text is compared; the rest comes from the database layer.
  const errutil::Error no_name = Refusal(Args("user", nameless));
  EXPECT_EQ(no_name.name(), "DatabaseError");
  EXPECT_EQ(no_name.status(), 500);
  EXPECT_EQ(no_name.message(), "finding user username");
  EXPECT_TRUE(no_name.Text().starts_with(
      "finding user username: GetProjectPermission(userId=" + nameless + "): "))
      << no_name.Text();
}

TEST_F(PermissionTest, DatabaseFailuresAreReportedWithTheirCause) {
  const std::string user = NewUser();
  AddRole(NewMembership("actorUserId", user), "admin");
  // With this table gone the project can still be found, so the failure comes from the membership
  // look-up.
  Exec("ALTER TABLE membership_roles RENAME TO membership_roles_gone");
  const errutil::Error memberships = Refusal(Args("user", user));
  EXPECT_EQ(memberships.status(), 500);
  EXPECT_EQ(memberships.message(), "getting project permission");
  EXPECT_TRUE(memberships.Text().starts_with(
      "getting project permission: GetProjectPermission(projectId=proj-1, actorId=" + user +
      "): ERROR: "))
      << memberships.Text();
  // Both tables are gone now, and the project's failure is the one reported: it takes precedence
  // over that of the memberships.
  Exec("ALTER TABLE projects RENAME TO projects_gone");
  const errutil::Error project = Refusal(Args("user", user));
  EXPECT_EQ(project.name(), "DatabaseError");
  EXPECT_EQ(project.message(), "finding project");
  EXPECT_TRUE(
      project.Text().starts_with("finding project: GetProjectPermission(projectId=proj-1): "))
      << project.Text();
}

// Inherits the seeding of PermissionTest and adds tokens, which carry their own scopes and need no
// membership.
class ServiceTokenTest : public PermissionTest {
 protected:
  std::string NewToken(const std::string& scopes, const std::string& permissions,
                       const std::string& project = "") {
    std::string id = NewId();
    // `scopes` is JSON text and `permissions` a PostgreSQL array literal such as "{read}". The
    // foreign key on projectId requires the project to exist unless a test drops the constraint
    // first.
    Exec(
        "INSERT INTO service_tokens (id, name, scopes, permissions, \"secretHash\", "
        "\"projectId\") VALUES ('" +
        id + "', 'ci', " + Quote(scopes) + ", " + Quote(permissions) + ", 'x', " +
        Quote(project.empty() ? project_ : project) + ")");
    return id;
  }
};

TEST_F(ServiceTokenTest, ReadAndWriteScopesGrantByEnvironmentAndPath) {
  const std::string reader =
      NewToken(R"([{"environment": "dev", "secretPath": "/app/**"}])", "{read}");
  auto result = service_->GetProjectPermission(ctx_, Args("service", reader));
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  const tavrel::Ability& r = result->Permission.Ability;
  EXPECT_TRUE(result->Memberships.empty());
  EXPECT_TRUE(tavrel::Can(r, secrets::kRead, Secret("dev", "/app")));
  EXPECT_TRUE(tavrel::Can(r, secrets::kRead, Secret("dev", "/app/api")));
  EXPECT_FALSE(tavrel::Can(r, secrets::kRead, Secret("prod", "/app/api")));
  EXPECT_FALSE(tavrel::Can(r, secrets::kRead, Secret("dev", "/other")));
  EXPECT_FALSE(tavrel::Can(r, secrets::kEdit, Secret("dev", "/app/api")));

  // The second scope spells its keys "Environment" and "SECRETPATH": keys are matched without
  // regard to case, as the prod checks below show.
  const std::string writer = NewToken(
      R"([{"environment": "dev", "secretPath": "/"}, {"Environment": "prod", "SECRETPATH": "/x/*"}])",
      "{write}");
  const tavrel::Ability w = AbilityOf(Args("service", writer));
  EXPECT_TRUE(tavrel::Can(w, secrets::kEdit, Secret("dev", "/")));
  EXPECT_TRUE(tavrel::Can(w, secrets::kDelete, Secret("prod", "/x/y")));
  EXPECT_TRUE(tavrel::Can(w, secrets::kCreate, Secret("prod", "/x/z")));
  EXPECT_FALSE(tavrel::Can(w, secrets::kCreate, Secret("prod", "/x/z/deeper")));
  // Write does not include read: the scope covers dev "/", where edit is granted, but the token
  // lacks the read permission.
  EXPECT_FALSE(tavrel::Can(w, secrets::kRead, Secret("dev", "/")));
}

TEST_F(ServiceTokenTest, EveryRefusalOfATokensQuestion) {
  const std::string token = NewToken(R"([{"environment": "dev", "secretPath": "/"}])", "{read}");
  Exec("INSERT INTO projects (id, \"orgId\", type) VALUES ('proj-2', '" + org_ + "', 'kms')");
  const std::string other_org = NewId();
  Exec("INSERT INTO organizations (id) VALUES ('" + other_org + "')");
  // A single object instead of a list of scopes, which fails to parse.
  const std::string bad_scopes = NewToken(R"({"environment": "dev"})", "{read}");
  const std::string unknown = NewId();
  // Without the foreign key a token can point to the project "gone", which has no row.
  Exec(R"(ALTER TABLE service_tokens DROP CONSTRAINT "service_tokens_projectId_fkey")");
  const std::string orphan = NewToken("[]", "{read}", "gone");

  // The token belongs to proj-1. The project asked about is also of another type, so the 403
  // expected below shows that the project mismatch is reported ahead of the type mismatch.
  GetProjectPermissionArgs wrong_project = Args("service", token);
  wrong_project.ProjectID = "proj-2";
  GetProjectPermissionArgs wrong_org = Args("service", token);
  wrong_org.ActorOrgID = *uuid::UUID::Parse(other_org);
  // Token and question agree on proj-2 here, which gets past the project and organization checks
  // and leaves the type as the only mismatch.
  GetProjectPermissionArgs kms_token = Args("service", NewToken("[]", "{read}", "proj-2"));
  kms_token.ProjectID = "proj-2";

  ExpectRefusal(Refusal(Args("service", unknown)),
                {"missing", "NotFound", 404, "Service token with ID '" + unknown + "' not found",
                 "Service token with ID '" + unknown +
                     "' not found: getServiceTokenProjectPermission: token not found in DB"});
  ExpectRefusal(Refusal(wrong_project),
                {"project", "ForbiddenError", 403,
                 "Service token not a part of the specified project with ID proj-2",
                 "Service token not a part of the specified project with ID proj-2: "
                 "getServiceTokenProjectPermission(tokenId=" +
                     token + "): project mismatch tokenProject=proj-1 requestedProject=proj-2"});
  ExpectRefusal(Refusal(wrong_org),
                {"org", "ForbiddenError", 403,
                 "Service token not a part of the specified organization with ID " + other_org,
                 "Service token not a part of the specified organization with ID " + other_org +
                     ": getServiceTokenProjectPermission(tokenId=" + token + "): org mismatch"});
  ExpectRefusal(Refusal(kms_token),
                {"type", "BadRequest", 400,
                 "The project is of type kms. Operations of type secret-manager are not allowed.",
                 "The project is of type kms. Operations of type secret-manager are not allowed.: "
                 "getServiceTokenProjectPermission(tokenId=" +
                     kms_token.ActorID.String() + "): type mismatch"});
  // The question names proj-1 and the token "gone", yet the answer is not a project mismatch: a
  // token whose project does not exist is reported first.
  ExpectRefusal(
      Refusal(Args("service", orphan)),
      {"orphan", "BadRequest", 400, "Service token not linked to a project",
       "Service token not linked to a project: getServiceTokenProjectPermission(tokenId=" + orphan +
           "): project not found"});
  // Project, organization and type all match, so the scopes are what fails. That is a 500 rather
  // than a refusal of access, and no ability is returned.
  const errutil::Error scopes = Refusal(Args("service", bad_scopes));
  EXPECT_EQ(scopes.name(), "InternalServerError");
  EXPECT_EQ(scopes.status(), 500);
  EXPECT_EQ(scopes.message(), "Failed to parse service token scopes");
  EXPECT_TRUE(scopes.Text().starts_with(
      "Failed to parse service token scopes: getServiceTokenProjectPermission: "))
      << scopes.Text();
}

}  // namespace
}  // namespace kolvarine::permission
