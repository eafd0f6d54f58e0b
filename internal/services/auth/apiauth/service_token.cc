// Service tokens: "st.<token id>.<secret>", checked against the token's stored
// bcrypt hash. The token, its project and the project's organisation come in one
// row, read on every request, so that expiry and deletion take effect at once;
// only the bcrypt comparison is remembered (VerifiedSecrets).

#include "internal/database/pg/db.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/auth/apiauth/authenticator.h"
#include "internal/services/auth/apiauth/secret_cache.h"
#include "internal/services/auth/apiauth/store.h"
#include "internal/services/auth/jwt.h"
#include "internal/services/auth/tokens.h"

namespace kolvarine::apiauth {

errutil::Result<std::shared_ptr<identity::Identity>> ApiAuthenticator::ValidateServiceToken(
    const context::Context& ctx, std::string_view token) const {
  // A token id that is not a UUID could match no row; it is refused here rather
  // than sent to the database.
  std::optional<auth::ServiceTokenParts> parts = auth::ParseServiceToken(token);
  if (!parts) {
    return errutil::Fail(errutil::Unauthorized("You are not allowed to access this resource")
                             .WithErrf("validateServiceToken: invalid token format"));
  }
  const std::string token_id = parts->ID.String();
  auto found = ReadAnswer(Lookup(ctx, ServiceTokenStatement(parts->ID)), ReadServiceToken);
  if (!found) {
    return errutil::Fail(
        errutil::DatabaseErr("Failed to find service token")
            .WithErrf(found.error(), "validateServiceToken(tokenId={})", token_id));
  }
  if (!*found) {
    return errutil::Fail(errutil::NotFound("Service token with ID '{}' not found", token_id)
                             .WithErrf("validateServiceToken: token not found in DB"));
  }
  const ServiceTokenRow& t = **found;
  if (!t.ProjectOrgID) {
    return errutil::Fail(errutil::NotFound("Project with ID '{}' not found", t.ProjectID)
                             .WithErrf("validateServiceToken: project not found"));
  }
  // Expiry comes before the secret: an expired token goes whatever accompanies it.
  if (t.ExpiresAt && *t.ExpiresAt < auth::Clock::now()) {
    if (auto deleted = deps_.DB->Primary().Exec(ctx, kDeleteServiceTokenSQL, {{"id", t.ID}});
        !deleted) {
      deps_.Logger.WarnContext(ctx, "failed to delete expired service token",
                               {{"tokenID", token_id}, {"error", deleted.error()}});
    }
    return errutil::Fail(
        errutil::Forbidden("Service token has expired")
            .WithErrf("validateServiceToken(tokenId={}): token expired", token_id));
  }
  if (!secrets_->Matches(t.SecretHash, parts->Secret)) {
    return errutil::Fail(
        errutil::Unauthorized("Invalid service token")
            .WithErrf("validateServiceToken(tokenId={}): secret hash mismatch", token_id));
  }
  if (!t.OrgID) {
    return errutil::Fail(
        errutil::NotFound("Organization not found for project")
            .WithErrf("validateServiceToken(orgId={}): org not found", t.ProjectOrgID->String()));
  }

  auto caller = std::make_shared<identity::Identity>();
  caller->AuthMode = identity::kAuthModeServiceToken;
  caller->Actor = identity::kActorService;
  caller->ActorID = t.ID;
  caller->OrgID = *t.OrgID;
  caller->RootOrgID = t.RootOrgID.value_or(uuid::UUID()).IsNil() ? *t.OrgID : *t.RootOrgID;
  caller->ParentOrgID = t.ParentOrgID.value_or(uuid::UUID()).IsNil() ? *t.OrgID : *t.ParentOrgID;
  caller->OrgName = t.OrgName;
  caller->Name = t.Name;
  return caller;
}

}  // namespace kolvarine::apiauth
