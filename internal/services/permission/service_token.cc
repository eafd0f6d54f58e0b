// Service tokens carry no memberships: their rules come from the scopes stored
// with the token.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pool.h"
#include "internal/libs/errutil/error.h"
#include "internal/libs/fn/fn.h"
#include "internal/services/permission/lookups.h"
#include "internal/services/permission/project/actions.h"
#include "internal/services/permission/project_row.h"
#include "internal/services/permission/service.h"
#include "tavrel/json.h"

namespace kolvarine::permission {
namespace {

using internal::projectDetail;

// One service_tokens row as read by ForServiceToken. Scopes stays unparsed until the project,
// organisation and type checks have passed, so a request for the wrong project is answered as
// forbidden even when the scopes text is malformed.
struct serviceTokenDetail {
  uuid::UUID ID;
  std::string ProjectID;
  std::string Scopes;  // JSON text: a list of ServiceTokenScope
  std::vector<std::string> Permissions;
};

// One place the token reaches. Both fields start empty and stay so when the JSON leaves them out
// or gives null; AddScopeRule then turns the empty text into a condition like any other value
// instead of dropping it.
struct ServiceTokenScope {
  std::string Environment;
  std::string SecretPath;
};

// A JSON array of {"environment", "secretPath"} objects, keys in any letter case;
// null stands for no scopes, a null element for an empty scope.
errutil::Result<std::vector<ServiceTokenScope>> ParseScopes(std::string_view text) {
  // Passing the error code makes malformed text come back as a value here rather than as an
  // exception, which keeps the Result contract of the function.
  boost::system::error_code ec;
  const boost::json::value parsed = boost::json::parse(text, ec);
  if (ec) return errutil::Fail(errutil::Errorf("invalid scopes: {}", ec.message()));
  std::vector<ServiceTokenScope> scopes;
  if (parsed.is_null()) return scopes;
  if (!parsed.is_array()) return errutil::Fail(errutil::Err("scopes are not a list"));
  for (const boost::json::value& element : parsed.as_array()) {
    // The scope is added before the element is looked at, which is how a null element still yields
    // an empty scope. For [null, {"environment": "dev"}] the result is two scopes, the first with
    // both fields empty.
    ServiceTokenScope& scope = scopes.emplace_back();
    if (element.is_null()) continue;
    if (!element.is_object()) return errutil::Fail(errutil::Err("a scope is not an object"));
    for (const auto& [key, value] : element.as_object()) {
      // Unknown keys give a null pointer and are skipped below, so extra fields in stored scopes
      // do no harm. Keys that differ only in letter case share one target: with "secretPath" and
      // later "SECRETPATH", the later text overwrites the earlier one.
      std::string* field = fn::EqualFold(key, "environment")  ? &scope.Environment
                           : fn::EqualFold(key, "secretPath") ? &scope.SecretPath
                                                              : nullptr;
      // This test comes before the type check, so an unknown key may hold any JSON type, and a
      // null leaves the field as it was.
      if (field == nullptr || value.is_null()) continue;
      if (!value.is_string()) {
        return errutil::Fail(errutil::Errorf("scope field \"{}\" is not text", std::string(key)));
      }
      *field = std::string(value.as_string());
    }
  }
  return scopes;
}

// Rules granting `actions` on secrets, imports and folders within each scope.
void AddScopeRule(std::vector<tavrel::JSONRule>& rules, const ServiceTokenScope& scope,
                  std::vector<std::string> actions) {
  tavrel::JSONRule rule;
  rule.action = std::move(actions);
  rule.subject = {std::string(project::SecretSubject::kSubjectType),
                  std::string(project::SecretImportsSubject::kSubjectType),
                  std::string(project::SecretFoldersSubject::kSubjectType)};
  rule.conditions = tavrel::Map{
      {"secretPath", tavrel::Value::PlainMap({{"$glob", tavrel::Value::String(scope.SecretPath)}})},
      {"environment", tavrel::Value::String(scope.Environment)},
  };
  rules.push_back(std::move(rule));
}

}  // namespace

// Builds the permission of a service token in three stages: read the token and its project, check
// that they fit the request, then turn scopes and permissions into rules. The order of the checks
// fixes which error a caller sees: a failed token read, an unknown token, a failed project read, a
// missing project, another project, another organisation, a type mismatch. No rule is built until
// all of them have passed.
errutil::Result<GetProjectPermissionResult> Service::ForServiceToken(
    const context::Context& ctx, const GetProjectPermissionArgs& args) const {
  const std::string token_id = args.ActorID.String();
  // The token's project is read in the same trip, through the token row.
  static const std::string kProjectSQL =
      "SELECT " + std::string(internal::kProjectColumns) +
      R"( FROM projects WHERE id = (SELECT "projectId" FROM service_tokens WHERE id = @tokenID))";
  // The positions matter: results[0] and results[1] below answer these two statements in this
  // order. The second finds the project through a subquery on the token id, so it need not wait
  // for the first answer.
  const pg::Statement lookups[] = {
      {R"(SELECT id, "projectId", scopes::text AS scopes, permissions FROM service_tokens)"
       R"( WHERE id = @tokenID)",
       {{"tokenID", args.ActorID}}},
      {kProjectSQL, {{"tokenID", args.ActorID}}},
  };
  std::vector<errutil::Result<pg::Rows>> results = RunLookups(ctx, deps_.db->Replica(), lookups);

  serviceTokenDetail token;
  // A failed query and a failed column read end up in the same status, so both are reported as one
  // database error below. An empty result is not a failure at this point; it leaves the token
  // unset.
  errutil::Status read = results[0] ? errutil::Status() : errutil::Fail(results[0].error());
  if (read && !results[0]->empty()) {
    const pg::Row row = (*results[0])[0];
    pg::RowReader r(row);
    r.Read("id", token.ID)
        .Read("projectId", token.ProjectID)
        .Read("scopes", token.Scopes)
        .Read("permissions", token.Permissions);
    read = r.status();
  }
  if (!read) {
    return errutil::Fail(
        errutil::DatabaseErr("finding service token")
            .WithErrf(read.error(), "getServiceTokenProjectPermission(tokenId={})", token_id));
  }
  // Must stay after the failure check, because results[0] holds no rows to ask about when the
  // query failed.
  if (results[0]->empty()) {
    return errutil::Fail(errutil::NotFound("Service token with ID '{}' not found", token_id)
                             .WithErrf("getServiceTokenProjectPermission: token not found in DB"));
  }

  // A failed query is carried over into the type ReadProject returns, so that one check covers
  // both the query and the reading of the row.
  auto project_row =
      results[1] ? internal::ReadProject(*results[1])
                 : errutil::Result<std::optional<projectDetail>>(errutil::Fail(results[1].error()));
  if (!project_row) {
    return errutil::Fail(errutil::DatabaseErr("finding service token project")
                             .WithErrf(project_row.error(),
                                       "getServiceTokenProjectPermission(projectId={})",
                                       token.ProjectID));
  }
  if (!project_row->has_value()) {
    return errutil::Fail(
        errutil::BadRequest("Service token not linked to a project")
            .WithErrf("getServiceTokenProjectPermission(tokenId={}): project not found", token_id));
  }
  const projectDetail& project = **project_row;
  // The project row was found through the token, not through the request, so this comparison is
  // what ties the token to the project asked for.
  if (token.ProjectID != args.ProjectID) {
    return errutil::Fail(
        errutil::Forbidden("Service token not a part of the specified project with ID {}",
                           args.ProjectID)
            .WithErrf("getServiceTokenProjectPermission(tokenId={}): project mismatch "
                      "tokenProject={} requestedProject={}",
                      token_id, token.ProjectID, args.ProjectID));
  }
  if (project.OrgID != args.ActorOrgID) {
    return errutil::Fail(
        errutil::Forbidden("Service token not a part of the specified organization with ID {}",
                           args.ActorOrgID.String())
            .WithErrf("getServiceTokenProjectPermission(tokenId={}): org mismatch", token_id));
  }
  if (!internal::TypeAllowed(project, args)) {
    return errutil::Fail(
        internal::TypeMismatch(project, args)
            .WithErrf("getServiceTokenProjectPermission(tokenId={}): type mismatch", token_id));
  }

  auto scopes = ParseScopes(token.Scopes);
  if (!scopes) {
    return errutil::Fail(errutil::InternalServer("Failed to parse service token scopes")
                             .WithErrf(scopes.error(), "getServiceTokenProjectPermission"));
  }
  // Permissions are compared as whole, case-sensitive words; names other than "read" and "write"
  // add no rule.
  const auto has = [&](std::string_view permission) {
    return std::ranges::find(token.Permissions, permission) != token.Permissions.end();
  };
  namespace secrets = project::actions::secrets;
  std::vector<tavrel::JSONRule> rules;
  // Each scope gives up to two rules, so two scopes with both permissions give four. "write" does
  // not bring "read" with it: a token with "write" alone gets edit, create and delete but no read
  // rule. With no scopes or neither permission the list stays empty.
  for (const ServiceTokenScope& scope : *scopes) {
    if (has("write")) {
      AddScopeRule(rules, scope,
                   {std::string(secrets::kEdit.Name()), std::string(secrets::kCreate.Name()),
                    std::string(secrets::kDelete.Name())});
    }
    if (has("read")) AddScopeRule(rules, scope, {std::string(secrets::kRead.Name())});
  }

  // The rules go through the same JSON encoding that LoadFromJSON reads, together with the
  // service's field_ops_, rather than being handed over as objects.
  auto ability = tavrel::LoadFromJSON(tavrel::EncodeRules(rules), field_ops_);
  if (!ability) {
    return errutil::Fail(
        errutil::InternalServer("Failed to load service token rules")
            .WithErrf("getServiceTokenProjectPermission: {}", ability.error().message()));
  }
  GetProjectPermissionResult result;
  result.Permission.Ability = std::move(*ability);
  result.HasProjectEnforcement = internal::EnforcementOf(project);
  return result;
}

}  // namespace kolvarine::permission
