// User session tokens: the session, the user and the organisation the token acts
// in. The look-ups depend only on the claims, so they are one statement; its parts
// are judged in the order below, so the same refusal wins as if they were made
// one after another.

#include "internal/libs/errutil/error.h"
#include "internal/services/auth/apiauth/authenticator.h"
#include "internal/services/auth/apiauth/store.h"
#include "internal/services/auth/jwt.h"

namespace kolvarine::apiauth {
namespace {

// Turns an absent id into the nil UUID, so that the code below can compare or store it without a
// separate case.
uuid::UUID NonNil(const std::optional<uuid::UUID>& id) { return id.value_or(uuid::UUID()); }

// The user's membership of `org_id`: `active` is nullopt when there is none.
errutil::Status CheckMembership(const std::optional<bool>& active, const uuid::UUID& user_id,
                                const uuid::UUID& org_id, std::string_view org_label) {
  // Absence must be ruled out before the flag is read; both cases are Forbidden but keep separate
  // messages.
  if (!active) {
    return errutil::Fail(errutil::Forbidden("User not member of organization")
                             .WithErrf("validateJWT(userId={}, {}={}): no membership found",
                                       user_id.String(), org_label, org_id.String()));
  }
  if (!*active) {
    return errutil::Fail(errutil::Forbidden("User organization membership is inactive")
                             .WithErrf("validateJWT(userId={}, {}={}): membership inactive",
                                       user_id.String(), org_label, org_id.String()));
  }
  return {};
}

}  // namespace

// Judges the claims against the rows found for them and builds the caller's identity from both. A
// refusal returns an error and no partly filled identity.
errutil::Result<std::shared_ptr<identity::Identity>> ApiAuthenticator::ValidateUser(
    const context::Context& ctx, const auth::UserJWTClaims& c) const {
  // DecodeClaims stores this claim as raw JSON text, so an mcp key holding null arrives as "null"
  // and is refused as well; only a missing key leaves it empty. The test needs no row and so comes
  // before the look-up.
  if (!c.MCP.empty()) {
    return errutil::Fail(
        errutil::Unauthorized("This token was issued for the removed Quillmark (MCP) product and "
                              "is no longer accepted")
            .WithErrf("validateUserTokenClaims: rejected mcp-scoped token"));
  }
  const bool in_org = !c.OrganizationID.IsNil();
  // A sub-organisation counts only together with an organisation; without one the token acts in
  // none and the sub-organisation claim is ignored.
  const bool in_sub_org = in_org && !c.SubOrganizationID.IsNil();
  const uuid::UUID org_id = in_sub_org ? c.SubOrganizationID : c.OrganizationID;
  auto found =
      ReadAnswer(Lookup(ctx, UserLookupStatement(c.TokenVersionID, c.UserID,
                                                 in_org ? std::optional(org_id) : std::nullopt)),
                 ReadUserLookup);

  const std::string session_id = c.TokenVersionID.String();
  const std::string user_id = c.UserID.String();
  // One statement: a failure is the first step's.
  if (!found) {
    return errutil::Fail(
        errutil::DatabaseErr("Failed to validate session")
            .WithErrf(found.error(), "validateJWT(sessionId={}, userId={})", session_id, user_id));
  }
  const std::optional<SessionRow>& session = found->Session;
  if (!session) {
    return errutil::Fail(
        errutil::NotFound("Session not found")
            .WithErrf("validateJWT(sessionId={}, userId={}): session is nil", session_id, user_id));
  }
  // The versions must be equal: a claim of 1 against a row of 2 is stale, and a claim ahead of the
  // row is refused too.
  if (session->AccessVersion != c.AccessVersion) {
    return errutil::Fail(
        errutil::Error("StaleSession", 401, "User session is stale, please re-authenticate")
            .WithErrf("validateJWT(sessionId={}): access version mismatch claim={} db={}",
                      session_id, c.AccessVersion, session->AccessVersion));
  }

  const std::optional<UserRow>& user = found->User;
  // A missing user and one not yet accepted get the same reply; a null flag counts as not
  // accepted.
  if (!user || !user->IsAccepted.value_or(false)) {
    return errutil::Fail(errutil::NotFound("User with ID '{}' not found", user_id)
                             .WithErrf("validateJWT: user not found or not accepted"));
  }
  const UserRow& u = *user;
  if (u.IsLocked.value_or(false)) {
    return errutil::Fail(
        errutil::Unauthorized("Account is locked")
            .WithErrf("validateJWT(userId={}): user is permanently locked", user_id));
  }
  // The lock holds while its end lies in the future; an end equal to now no longer locks, and a
  // null end never does.
  if (u.TemporaryLockDateEnd && *u.TemporaryLockDateEnd > auth::Clock::now()) {
    return errutil::Fail(
        errutil::Unauthorized("Account is locked")
            .WithErrf("validateJWT(userId={}): user is temporarily locked", user_id));
  }

  auto caller = std::make_shared<identity::Identity>();
  if (in_org) {
    const std::optional<OrganizationRow>& org = found->Organization;
    const std::string org_text = org_id.String();
    if (!in_sub_org) {
      if (!org) {
        return errutil::Fail(
            errutil::NotFound("Organization {} not found", org_text)
                .WithErrf("validateJWT(orgId={}): organization not found", org_text));
      }
      // Membership is judged after existence, so an unknown organisation gives NotFound rather
      // than Forbidden.
      KV_RETURN_IF_ERROR(CheckMembership(found->MembershipActive, c.UserID, org_id, "orgId"));
      // Outside a sub-organisation all three ids name the same organisation.
      caller->OrgID = caller->RootOrgID = caller->ParentOrgID = org->ID;
      caller->OrgName = org->Name;
    } else {
      if (!org) {
        return errutil::Fail(errutil::BadRequest("Sub organization {} not found", org_text)
                                 .WithErrf("validateJWT: sub-organization not found"));
      }
      const OrganizationRow& sub = *org;
      const uuid::UUID root = NonNil(sub.RootOrgID);
      // The claimed organisation must be the root of the sub-organisation or that organisation
      // itself. A row without a root gives the nil id here, which cannot match, as in_org has
      // ruled out a nil claim.
      if (c.OrganizationID != root && c.OrganizationID != sub.ID) {
        return errutil::Fail(
            errutil::Forbidden("Sub-organization does not belong to the token's organization")
                .WithErrf("validateJWT(subOrgId={}, claimOrgId={}): org mismatch", org_text,
                          c.OrganizationID.String()));
      }
      KV_RETURN_IF_ERROR(CheckMembership(found->MembershipActive, c.UserID, org_id, "subOrgId"));
      caller->OrgID = sub.ID;
      caller->OrgName = sub.Name;
      // The root is taken from the claim, which the test above tied to this row; the parent comes
      // from the row and is nil when the row has none.
      caller->RootOrgID = c.OrganizationID;
      caller->ParentOrgID = NonNil(sub.ParentOrgID);
    }
  }

  caller->AuthMode = identity::kAuthModeJWT;
  caller->Actor = identity::kActorUser;
  caller->ActorID = u.ID;
  caller->AuthMethod = c.AuthMethod;
  caller->IsSuperAdmin = u.SuperAdmin.value_or(false);
  caller->TokenVersionID = c.TokenVersionID;
  caller->IsMfaVerified = c.IsMfaVerified;
  caller->MfaMethod = c.MfaMethod;
  caller->Email = u.Email.value_or("");
  caller->Username = u.Username.value_or("");
  // Copies the email out of caller, so it must come after the assignment to Email; a null column
  // has become an empty text by then.
  caller->UserAuthInfo = std::make_shared<identity::UserAuthInfo>(
      identity::UserAuthInfo{.UserID = u.ID, .Email = caller->Email});
  return caller;
}

}  // namespace kolvarine::apiauth
