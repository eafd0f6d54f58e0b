/*
 * Issues and verifies the signed tokens with which a requester acts as another actor in one
 * project. Both paths resolve the requester's project permission and ask it whether that actor's
 * privileges may be assumed: issuing does so before it signs, and verification asks again from the
 * token's claims. A token therefore stops passing once the permission service no longer grants the
 * right, even before it expires. Nothing about an issued token is stored here; what verification
 * needs travels in its claims and in the request.
 */
#include "internal/services/assumeprivilege/service.h"

#include <chrono>
#include <utility>

#include <boost/json/object.hpp>

#include "internal/libs/errutil/error.h"
#include "internal/services/auth/jwt.h"
#include "internal/services/permission/platform/checker.h"

namespace kolvarine::assumeprivilege {
namespace {

constexpr std::chrono::hours kLifetime{1};

// Cuts the fraction of a second off; it does not round.
int64_t UnixSeconds(auth::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The text claims of the token; a claim of another JSON type makes the token
// unreadable, a missing one is empty.
struct TokenClaims {
  std::string tokenVersionId, actorType, actorId, projectId, requesterId;
};

// Driven by a table of claim names and the fields they fill, so another text claim needs a struct
// field and a row here. The iat and exp claims are numbers and are not read here.
errutil::Result<TokenClaims> ReadClaims(const boost::json::object& claims) {
  TokenClaims out;
  const std::pair<std::string_view, std::string*> fields[] = {
      {"tokenVersionId", &out.tokenVersionId},
      {"actorType", &out.actorType},
      {"actorId", &out.actorId},
      {"projectId", &out.projectId},
      {"requesterId", &out.requesterId}};
  for (const auto& [name, field] : fields) {
    const boost::json::value* value = claims.if_contains(name);
    // A null claim counts as missing and leaves its field empty; an empty actorId, for one, is
    // then refused by the UUID parse in VerifyAssumePrivilegeToken.
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return errutil::Fail(errutil::Errorf("claim {} is not text", name));
    *field = std::string(value->as_string());
  }
  return out;
}

// Shared by both paths, so that the requester is asked about in the same way at issue and at
// verification; only the source of the values differs.
permission::GetProjectPermissionArgs RequesterQuestion(const uuid::UUID& requester,
                                                       const std::string& project_id,
                                                       const identity::ActorAuthMethod& method,
                                                       const uuid::UUID& org) {
  return {.Actor = identity::kActorUser,
          .ActorID = requester,
          .ProjectID = project_id,
          .ActorAuthMethod = method,
          .ActorOrgID = org,
          .ActionProjectType = std::string(permission::kProjectTypeAny)};
}

}  // namespace

Service::Service(logutil::Logger logger, Deps deps)
    : logger_(std::move(logger)),
      key_(std::move(deps.AuthSecret)),
      permission_(std::move(deps.Permission)) {}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_unique<Service>(logger.With({{"service", "assumeprivilege"}}), std::move(deps));
}

errutil::Result<AssumeProjectPrivilegesResult> Service::AssumeProjectPrivileges(
    const context::Context& ctx, const AssumeProjectPrivilegesOpts& opts) const {
  auto requester = permission_->GetProjectPermission(
      ctx,
      RequesterQuestion(opts.RequesterID, opts.ProjectID, opts.AuthMethod, opts.RequesterOrgID));
  // The requester's own failure passes through with its status unchanged, unlike the target's
  // below.
  if (!requester) return errutil::Fail(requester.error());
  const permission::platform::AssumePrivilegeChecker checker(requester->Permission.Ability);
  // A user target needs the member right, which takes no ID; every other actor type goes to the
  // identity check, which is given the target's ID.
  if (opts.TargetActorType == identity::kActorUser) {
    if (!checker.CanAssumeMemberPrivileges()) {
      return errutil::Fail(
          errutil::Forbidden("You do not have permission to assume member privileges"));
    }
  } else if (!checker.CanAssumeIdentityPrivileges(opts.TargetActorID.String())) {
    return errutil::Fail(
        errutil::Forbidden("You do not have permission to assume identity privileges"));
  }

  // Only success or failure matters here; the target's ability is not read. Asking after the
  // requester's check means that a requester without the right gets the same 403 whether or not
  // the target is a member.
  auto target = permission_->GetProjectPermission(
      ctx, {.Actor = opts.TargetActorType,
            .ActorID = opts.TargetActorID,
            .ProjectID = opts.ProjectID,
            .ActorAuthMethod = opts.AuthMethod,
            .ActorOrgID = opts.RequesterOrgID,
            .ActionProjectType = std::string(permission::kProjectTypeAny)});
  if (!target) {
    return errutil::Fail(errutil::BadRequest("Target actor is not a member of this project")
                             .WithErrf(target.error(), "AssumeProjectPrivileges"));
  }

  // One clock reading serves both iat and exp, so they lie exactly 3600 seconds apart even after
  // the fraction is cut: 1000.9 gives 1000 and 4600.
  const auth::Clock::time_point now = auth::Clock::now();
  const boost::json::object claims = {
      {"tokenVersionId", opts.TokenVersionID.String()},
      {"actorType", opts.TargetActorType},
      {"actorId", opts.TargetActorID.String()},
      {"projectId", opts.ProjectID},
      {"requesterId", opts.RequesterID.String()},
      {"iat", UnixSeconds(now)},
      {"exp", UnixSeconds(now + kLifetime)},
  };
  return AssumeProjectPrivilegesResult{
      .ActorType = opts.TargetActorType,
      .ActorID = opts.TargetActorID,
      .ProjectID = opts.ProjectID,
      .AssumePrivilegesToken = auth::SignHS256(claims, key_.span())};
}

// Checks go from the token outwards: signature and dates, claim types, session, form of the IDs,
// and last the requester's present rights. The first failure decides the answer, so the permission
// service is asked only about tokens that passed the rest.
errutil::Result<identity::AssumedPrivilegeDetails> Service::VerifyAssumePrivilegeToken(
    const context::Context& ctx, const VerifyTokenOpts& opts) const {
  auto verified = auth::VerifyHS256(opts.Token, key_.span(), auth::Clock::now());
  // Folds a failed signature or date check and an unreadable claim into one result, so both leave
  // through the same 401 and differ only in the attached cause.
  errutil::Result<TokenClaims> claims =
      verified ? ReadClaims(*verified)
               : errutil::Result<TokenClaims>(errutil::Fail(verified.error()));
  if (!claims) {
    return errutil::Fail(errutil::Unauthorized("Invalid assume privilege token")
                             .WithErrf(claims.error(), "VerifyAssumePrivilegeToken"));
  }
  // Binds the token to the session it was issued for. The comparison is between texts, so the
  // claim must have exactly the form String() gives.
  if (claims->tokenVersionId != opts.TokenVersionID.String()) {
    return errutil::Fail(errutil::Forbidden("Invalid token version"));
  }
  const std::optional<uuid::UUID> requester = uuid::UUID::Parse(claims->requesterId);
  if (!requester) return errutil::Fail(errutil::Unauthorized("Invalid requester ID in token"));
  const std::optional<uuid::UUID> actor = uuid::UUID::Parse(claims->actorId);
  if (!actor) return errutil::Fail(errutil::Unauthorized("Invalid actor ID in token"));
  // The text already equals that of the request's own version ID; the parse yields the UUID for
  // the result.
  const std::optional<uuid::UUID> version = uuid::UUID::Parse(claims->tokenVersionId);
  if (!version) return errutil::Fail(errutil::Unauthorized("Invalid token version ID in token"));

  // Requester and project come from the signed claims, the auth method and organization from the
  // request being verified.
  auto permission = permission_->GetProjectPermission(
      ctx, RequesterQuestion(*requester, claims->projectId, opts.AuthMethod, opts.OrgID));
  // Any failure to resolve the requester becomes a 403 here, with the cause kept in the error's
  // text.
  if (!permission) {
    return errutil::Fail(errutil::Forbidden("Requester no longer has project access")
                             .WithErrf(permission.error(), "VerifyAssumePrivilegeToken"));
  }
  const permission::platform::AssumePrivilegeChecker checker(permission->Permission.Ability);
  if (claims->actorType == identity::kActorUser) {
    if (!checker.CanAssumeMemberPrivileges()) {
      return errutil::Fail(
          errutil::Forbidden("Requester no longer has permission to assume member privileges"));
    }
  } else if (!checker.CanAssumeIdentityPrivileges(actor->String())) {
    return errutil::Fail(
        errutil::Forbidden("Requester no longer has permission to assume identity privileges"));
  }
  return identity::AssumedPrivilegeDetails{.TokenVersionID = *version,
                                           .ProjectID = claims->projectId,
                                           .RequesterID = *requester,
                                           .ActorType = claims->actorType,
                                           .ActorID = *actor};
}

}  // namespace kolvarine::assumeprivilege
