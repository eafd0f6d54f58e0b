/*
 * Resolves what an actor may do in a project and returns it as an ability together with the
 * actor's memberships. GetProjectPermission picks the path: service tokens go their own way, while
 * users and identities, after a possible switch to an assumed actor, go to ForMember. There the
 * project, membership and name lookups are issued together, then judged in a fixed order, so
 * project errors win over membership errors. Active roles and privileges become one JSON rule
 * list, its templates are filled from the actor's data, and the result is loaded as the ability.
 */
#include "internal/services/permission/service.h"

#include <chrono>
#include <utility>

#include <boost/json/object.hpp>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pool.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/permission/lookups.h"
#include "internal/services/permission/project/roles.h"
#include "internal/services/permission/project_row.h"
#include "internal/services/permission/rule_list.h"
#include "internal/services/permission/templates.h"
#include "tavrel/glob.h"

namespace kolvarine::permission {

namespace {

using internal::projectDetail;

std::string ProjectSQL() {
  return "SELECT " + std::string(internal::kProjectColumns) +
         " FROM projects WHERE id = @projectID";
}

// The membership query for one kind of actor. Rows multiply roles by privileges
// by metadata entries; GroupMemberships folds them again.
std::string MembershipSQL(bool user) {
  // Only fixed fragments are chosen here; the ids reach the query as the bound parameters
  // @actorID, @orgID and @projectID.
  const std::string actor_column = user ? R"("actorUserId")" : R"("actorIdentityId")";
  const std::string groups =
      user
          ? R"(SELECT g.id FROM groups g JOIN user_group_membership ugm ON ugm."groupId" = g.id)"
            R"( WHERE ugm."userId" = @actorID)"
          : R"(SELECT g.id FROM groups g JOIN identity_group_membership igm ON igm."groupId" = g.id)"
            R"( WHERE igm."identityId" = @actorID)";
  // Metadata of a user is tied to the membership's organisation, while that of an identity is
  // matched by the identity alone.
  const std::string metadata_on =
      user ? R"(meta."userId" = @actorID AND membership."scopeOrgId" = meta."orgId")"
           : R"(meta."identityId" = @actorID)";
  // The row count is a product: one membership with 2 roles, 3 privileges and 2 metadata entries
  // gives 12 rows. Privileges and metadata use left joins, so a membership without them still
  // yields rows, with NULL ids. The roles join is an inner one, so a membership without a role
  // yields no row. End times become milliseconds to match NowMillis: 1.5 seconds after the epoch
  // is 1500.
  return R"(SELECT membership.id AS "membershipId",)"
         R"( mr.id AS "roleId", mr.role AS role, mr."isTemporary" AS "roleIsTemporary",)"
         R"( (extract(epoch FROM mr."temporaryAccessEndTime") * 1000)::bigint AS "roleEndMs",)"
         R"( cr.slug AS "customRoleSlug", cr.permissions::text AS "customRolePermissions",)"
         R"( ap.id AS "privilegeId", ap.permissions::text AS "privilegePermissions",)"
         R"( ap."isTemporary" AS "privilegeIsTemporary",)"
         R"( (extract(epoch FROM ap."temporaryAccessEndTime") * 1000)::bigint AS "privilegeEndMs",)"
         R"( meta.id AS "metadataId", meta.key AS "metadataKey", meta.value AS "metadataValue")"
         R"( FROM memberships membership)"
         R"( JOIN membership_roles mr ON mr."membershipId" = membership.id)"
         R"( JOIN organizations org ON org.id = membership."scopeOrgId")"
         R"( LEFT JOIN roles cr ON cr.id = mr."customRoleId")"
         R"( LEFT JOIN additional_privileges ap ON ap.)" +
         actor_column +
         R"( = @actorID AND membership."scopeProjectId" = ap."projectId")"
         R"( LEFT JOIN identity_metadata meta ON )" +
         metadata_on +
         R"( WHERE membership."scopeOrgId" = @orgID)"
         R"( AND (membership.)" +
         actor_column + R"( = @actorID OR membership."actorGroupId" IN ()" + groups +
         R"()))"
         R"( AND membership.scope = 'project' AND membership."scopeProjectId" = @projectID)";
}

// Makes one record per row, with at most one role, privilege and metadata entry each, which is the
// form GroupMemberships expects. A single unreadable row fails the whole read, so no partial set
// of roles is returned.
errutil::Result<std::vector<permissionData>> ReadMembershipRows(const pg::Rows& rows) {
  std::vector<permissionData> out;
  out.reserve(rows.size());
  for (const pg::Row& row : rows) {
    permissionData data;
    // Optional because a left join without a match leaves the id NULL. The id decides below
    // whether an entry exists at all, so NULL columns do not turn into empty privileges or
    // metadata.
    std::optional<uuid::UUID> role_id, privilege_id, metadata_id;
    RoleInfo role;
    AdditionalPrivilegeInfo privilege;
    std::optional<std::string> role_text, key, value;
    pg::RowReader r(row);
    r.Read("membershipId", data.ID)
        .Read("roleId", role_id)
        .Read("role", role_text)
        .Read("roleIsTemporary", role.IsTemporary)
        .Read("roleEndMs", role.TemporaryAccessEndTime)
        .Read("customRoleSlug", role.CustomRoleSlug)
        .Read("customRolePermissions", role.Permissions)
        .Read("privilegeId", privilege_id)
        .Read("privilegePermissions", privilege.Permissions)
        .Read("privilegeIsTemporary", privilege.IsTemporary)
        .Read("privilegeEndMs", privilege.TemporaryAccessEndTime)
        .Read("metadataId", metadata_id)
        .Read("metadataKey", key)
        .Read("metadataValue", value);
    // Must come before the values are moved into data, since a failed Read only shows in the
    // status.
    KV_RETURN_IF_ERROR(r.status());
    if (role_id) {
      role.ID = *role_id;
      role.Role = role_text.value_or("");
      data.Roles.push_back(std::move(role));
    }
    if (privilege_id) {
      privilege.ID = *privilege_id;
      data.AdditionalPrivileges.push_back(std::move(privilege));
    }
    if (metadata_id) {
      data.Metadata.push_back({*metadata_id, key.value_or(""), value.value_or("")});
    }
    out.push_back(std::move(data));
  }
  return out;
}

// The actor's name, for the "identity.username" template.
errutil::Result<std::string> ReadName(const errutil::Result<pg::Rows>& rows,
                                      std::string_view column) {
  if (!rows) return errutil::Fail(rows.error());
  // A missing row is an error here, unlike in ReadProject, because an actor that has memberships
  // is expected to have a name.
  if (rows->empty()) return errutil::Fail(pg::ErrNoRows());
  return (*rows)[0].Get<std::string>(column);
}

// Gives the "auth" part of the template variables: what the caller's login proved about it. The
// login is used only when it belongs to the identity being resolved. For another actor, such as an
// assumed one, the object stays empty, so the caller's claims do not fill that actor's rules.
boost::json::object AuthVariables(const context::Context& ctx, const uuid::UUID& actor_id) {
  boost::json::object auth;
  auto caller = identity::IdentityFromContext(ctx);
  if (!caller || (*caller)->IdentityAuthInfo == nullptr ||
      (*caller)->IdentityAuthInfo->IdentityID != actor_id) {
    return auth;
  }
  const identity::AuthInfo& info = *(*caller)->IdentityAuthInfo;
  // Each login method adds its key only when present, so a missing method is an absent key and not
  // an empty object.
  if (info.OIDC != nullptr && !info.OIDC->Claims.empty()) {
    boost::json::object claims;
    for (const auto& [name, value] : info.OIDC->Claims) claims[name] = value;
    auth["oidc"] = std::move(claims);
  }
  if (info.Kubernetes != nullptr) {
    // Boost.JSON makes an object of a braced list whose items are all pairs starting with a
    // string; an item of another shape would turn the whole into an array.
    auth["kubernetes"] = {{"namespace", info.Kubernetes->Namespace},
                          {"name", info.Kubernetes->Name}};
  }
  if (info.AWS != nullptr) {
    const identity::AuthAWS& aws = *info.AWS;
    auth["aws"] = {{"accountId", aws.AccountID},
                   {"arn", aws.ARN},
                   {"userId", aws.UserID},
                   {"partition", aws.Partition},
                   {"service", aws.Service},
                   {"resourceType", aws.ResourceType},
                   {"resourceName", aws.ResourceName}};
  }
  return auth;
}

// Uses the wall clock because it is compared with end times stored as Unix time; a steady clock
// has no such epoch.
int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A custom role can be found by its own slug or by the text in Role, so "custom" matches a role of
// that kind whatever its slug.
bool GetProjectPermissionResult::HasRole(std::string_view slug) const {
  for (const Membership& membership : Memberships) {
    for (const MembershipRole& role : membership.Roles) {
      if (role.Role == slug || role.CustomRoleSlug == slug) return true;
    }
  }
  return false;
}

// Rules that use "$glob" need this set; the checker tests load their rules with it as well.
tavrel::FieldOps PermissionFieldOps() {
  return tavrel::DefaultFieldOps().With("$glob", tavrel::GlobFieldOp());
}

Service::Service(logutil::Logger logger, Deps deps)
    : logger_(std::move(logger)), deps_(deps), field_ops_(PermissionFieldOps()) {}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  // The result is dropped on purpose: the call has the built-in role lists made at start and not
  // during the first request.
  project::BuiltInRoles::Get();
  return std::make_unique<Service>(logger.With({{"service", "permission"}}), deps);
}

errutil::Result<GetProjectPermissionResult> Service::GetProjectPermission(
    const context::Context& ctx, const GetProjectPermissionArgs& args) const {
  // Comes before the assumed-privilege check, so a service token is not exchanged for another
  // actor.
  if (args.Actor == identity::kActorService) return ForServiceToken(ctx, args);

  identity::ActorType actor = args.Actor;
  uuid::UUID actor_id = args.ActorID;
  // The switch needs a user actor, the same requester and the same project. An assumption made for
  // project A thus has no effect on a request for project B, which is resolved with the user's own
  // rights.
  if (auto assumed = identity::AssumedPrivilegeFromContext(ctx);
      assumed != nullptr && actor == identity::kActorUser && assumed->RequesterID == actor_id &&
      assumed->ProjectID == args.ProjectID) {
    actor = assumed->ActorType;
    actor_id = assumed->ActorID;
  }
  // Checked after the switch, so the type of an assumed actor must pass too.
  if (actor != identity::kActorUser && actor != identity::kActorIdentity) {
    return errutil::Fail(errutil::BadRequest("Invalid actor provided")
                             .WithErrf("GetProjectPermission: unsupported actor type {}", actor));
  }
  // From here on the memberships, name and templates are those of the effective actor, while args
  // still carries the organisation of the request.
  return ForMember(ctx, actor, actor_id, args);
}

errutil::Result<GetProjectPermissionResult> Service::ForMember(
    const context::Context& ctx, const identity::ActorType& actor, const uuid::UUID& actor_id,
    const GetProjectPermissionArgs& args) const {
  const bool user = actor == identity::kActorUser;
  const std::string& project_id = args.ProjectID;
  const std::string actor_text = actor_id.String();

  // The membership query names the actor's organisation: when it is not the
  // project's, the answer is refused before the memberships are read.
  static const std::string kProjectSQL = ProjectSQL();
  // Function-local statics are built once, on first use, and shared by later requests. There is
  // one text per actor kind, as the columns and joined tables differ.
  static const std::string kUserMembershipSQL = MembershipSQL(/*user=*/true);
  static const std::string kIdentityMembershipSQL = MembershipSQL(/*user=*/false);
  // The order fixes the meaning of the results: 0 is the project, 1 the memberships, 2 the name.
  // Keep the indexes below in step when adding a lookup.
  const pg::Statement lookups[] = {
      {kProjectSQL, {{"projectID", project_id}}},
      {user ? kUserMembershipSQL : kIdentityMembershipSQL,
       {{"orgID", args.ActorOrgID}, {"actorID", actor_id}, {"projectID", project_id}}},
      {user ? "SELECT username FROM users WHERE id = @userID"
            : "SELECT name FROM identities WHERE id = @identityID",
       {{user ? "userID" : "identityID", actor_id}}},
  };
  std::vector<errutil::Result<pg::Rows>> results = RunLookups(ctx, deps_.db->Replica(), lookups);

  // Results are judged in order of meaning. A request for an unknown project gets "not found" even
  // if the membership lookup failed as well.
  if (!results[0]) {
    return errutil::Fail(
        errutil::DatabaseErr("finding project")
            .WithErrf(results[0].error(), "GetProjectPermission(projectId={})", project_id));
  }
  auto project_row = internal::ReadProject(*results[0]);
  if (!project_row) {
    return errutil::Fail(
        errutil::DatabaseErr("finding project")
            .WithErrf(project_row.error(), "GetProjectPermission(projectId={})", project_id));
  }
  if (!project_row->has_value()) {
    return errutil::Fail(errutil::NotFound("Project with {} not found", project_id)
                             .WithErrf("GetProjectPermission: project not found in DB"));
  }
  const projectDetail& project = **project_row;
  if (project.OrgID != args.ActorOrgID) {
    return errutil::Fail(
        errutil::Forbidden("This project does not belong to your selected organization.")
            .WithErrf("GetProjectPermission(projectId={}): org mismatch projectOrg={} actorOrg={}",
                      project_id, project.OrgID.String(), args.ActorOrgID.String()));
  }
  if (!internal::TypeAllowed(project, args)) {
    return errutil::Fail(
        internal::TypeMismatch(project, args)
            .WithErrf("GetProjectPermission(projectId={}): type mismatch", project_id));
  }

  // Joins two failures into one: a lookup that failed and rows that could not be read both end in
  // the same database error below.
  errutil::Result<std::vector<permissionData>> rows =
      results[1] ? ReadMembershipRows(*results[1]) : errutil::Fail(results[1].error());
  if (!rows) {
    return errutil::Fail(errutil::DatabaseErr("getting project permission")
                             .WithErrf(rows.error(),
                                       "GetProjectPermission(projectId={}, actorId={})", project_id,
                                       actor_text));
  }
  // No rows means that neither the actor nor one of its groups has a membership with a role in
  // this project.
  if (rows->empty()) {
    return errutil::Fail(
        errutil::Forbidden("You are not a member of this project with ID {}. Please assign this {} "
                           "to the project with the appropriate permissions, then try again.",
                           project_id, actor)
            .WithErrf("GetProjectPermission(projectId={}, actorId={}): no membership found",
                      project_id, actor_text));
  }
  // Not empty from here on, since rows is not, which the use of groups.front() below relies on.
  const std::vector<permissionData> groups = GroupMemberships(*rows);

  // The entries point into groups, which therefore has to be a named object that outlives this
  // call. Expiry is judged once, at this moment; the ability does not lapse later by itself.
  RuleListText rules = BuildRuleList(FlattenActive(groups, NowMillis()));
  for (const errutil::Err& failure : rules.parse_failures) {
    logger_.WarnContext(
        ctx, "custom role permission parse failed (fail-closed: role contributes no rules)",
        {{"projectId", project_id}, {"error", failure}});
  }

  // Judged last, so a failed name lookup does not hide that the actor is not a member.
  auto name = ReadName(results[2], user ? "username" : "name");
  if (!name) {
    return errutil::Fail(
        user ? errutil::DatabaseErr("finding user username")
                   .WithErrf(name.error(), "GetProjectPermission(userId={})", actor_text)
             : errutil::DatabaseErr("finding identity name")
                   .WithErrf(name.error(), "GetProjectPermission(identityId={})", actor_text));
  }

  boost::json::object metadata;
  // The first group is enough: the query joins metadata by actor and not by membership, so each
  // group carries the same entries. If a key occurs twice, the later entry wins: team=a followed
  // by team=b gives b.
  for (const MetadataInfo& entry : groups.front().Metadata) metadata[entry.Key] = entry.Value;
  boost::json::object vars;
  // Users fill the same "identity" variables as identities do, so one rule text serves both kinds
  // of actor.
  vars["identity"] = {{"id", actor_text},
                      {"username", *name},
                      {"metadata", std::move(metadata)},
                      {"auth", AuthVariables(ctx, actor_id)}};

  // Templates are filled in the text before it is loaded, so conditions compare against the
  // actor's own values. A failure here ends the request, whereas a custom role that does not parse
  // was only logged and left out above.
  auto ability = tavrel::LoadFromJSON(FillTemplates(rules.json, vars), field_ops_);
  if (!ability) {
    return errutil::Fail(errutil::InternalServer("Failed to load permission rules")
                             .WithErrf("GetProjectPermission: {}", ability.error().message()));
  }

  GetProjectPermissionResult result;
  result.Permission.Ability = std::move(*ability);
  result.Memberships.reserve(groups.size());
  for (const permissionData& group : groups) {
    Membership membership{.ID = group.ID, .Roles = {}};
    for (const RoleInfo& role : group.Roles) {
      // A role that is not custom has no slug, which becomes an empty string.
      membership.Roles.push_back({role.Role, role.CustomRoleSlug.value_or("")});
    }
    result.Memberships.push_back(std::move(membership));
  }
  // The returned function holds its own copy of the flag, so it stays valid after project_row is
  // gone.
  result.HasProjectEnforcement = internal::EnforcementOf(project);
  return result;
}

}  // namespace kolvarine::permission
