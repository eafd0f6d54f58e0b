// Machine-identity access tokens. A token carrying its full renew claims is
// judged from the claims; any other one from its row first. Either way the
// look-ups are one statement (the row's method and organisation are followed in
// SQL), and its parts are judged in the fixed order below.

#include <limits>

#include "internal/libs/errutil/error.h"
#include "internal/services/auth/apiauth/authenticator.h"
#include "internal/services/auth/apiauth/revocation.h"
#include "internal/services/auth/apiauth/store.h"
#include "internal/services/auth/apiauth/trusted_ips.h"
#include "internal/services/auth/apiauth/use_counter.h"
#include "internal/services/auth/jwt.h"

namespace kolvarine::apiauth {
namespace {

// Whether more than `seconds` have passed from `start` to `now`.
bool Exceeded(pg::Timestamp start, int64_t seconds, pg::Timestamp now) {
  int64_t elapsed = 0;
  // A difference too large for 64 bits is decided by its sign: a start before now lies further
  // back than the microsecond count can hold, a start after now has not elapsed at all.
  if (__builtin_sub_overflow(now.time_since_epoch().count(), start.time_since_epoch().count(),
                             &elapsed)) {
    return start < now;
  }
  // A limit this long would overflow when turned into microseconds, and no elapsed value that fits
  // could pass it.
  if (seconds > std::numeric_limits<int64_t>::max() / 1'000'000) return false;
  // The comparison is strict: with a limit of 60 seconds, exactly 60,000,000 elapsed microseconds
  // still pass and one more does not.
  return elapsed > seconds * 1'000'000;
}

// The row's own limits: its lifetime since the last renewal, its lifetime since
// creation, and its number of uses.
errutil::Status CheckRowLimits(const AccessTokenRow& row) {
  const pg::Timestamp now = std::chrono::floor<std::chrono::microseconds>(auth::Clock::now());
  // A token never renewed counts from its creation. With neither time known there is no base, and
  // the TTL check is skipped.
  std::optional<pg::Timestamp> base =
      row.AccessTokenLastRenewedAt ? row.AccessTokenLastRenewedAt : row.CreatedAt;
  if (row.AccessTokenTTL > 0 && base && Exceeded(*base, row.AccessTokenTTL, now)) {
    return errutil::Fail(errutil::Unauthorized("Access token TTL expired"));
  }
  if (row.AccessTokenMaxTTL > 0 && row.CreatedAt &&
      Exceeded(*row.CreatedAt, row.AccessTokenMaxTTL, now)) {
    return errutil::Fail(errutil::Unauthorized("Access token max TTL expired"));
  }
  // Zero or less means no limit, as for both lifetimes above. With a limit of 5, a row showing 4
  // uses passes and one showing 5 is refused; the count is read here, not changed.
  if (row.AccessTokenNumUsesLimit > 0 && row.AccessTokenNumUses >= row.AccessTokenNumUsesLimit) {
    return errutil::Fail(errutil::Unauthorized("Access token usage limit reached"));
  }
  return {};
}

// The caller's organisation with its root and parent, filled from the claims or from the rows.
struct Organisation {
  uuid::UUID id, root, parent;
};

}  // namespace

// Works in two stages. The branch on the claims fills name, auth_method, org and found; the checks
// after it read just those and the claims, so a new branch must set all four. The first check that
// fails decides the error, so moving a check changes what the client is told.
errutil::Result<std::shared_ptr<identity::Identity>> ApiAuthenticator::ValidateIdentity(
    const context::Context& ctx, const auth::IdentityJWTClaims& c,
    std::string_view client_ip) const {
  const std::string identity_id = c.IdentityID.String();
  // This id is used for revocations and the use counter, while the token's row is found by
  // IdentityAccessTokenID.
  const std::string token_id = c.Registered.ID.empty() ? c.IdentityAccessTokenID : c.Registered.ID;
  // "iat" in milliseconds; a date too far out for that saturates.
  int64_t issued_at_millis = 0;
  // An "iat" of 1700000000 becomes 1700000000000. A missing one counts as 0, which cannot
  // overflow, so the dereference below always finds a value.
  if (__builtin_mul_overflow(c.Registered.IssuedAt.value_or(0), 1000, &issued_at_millis)) {
    issued_at_millis = *c.Registered.IssuedAt < 0 ? std::numeric_limits<int64_t>::min()
                                                  : std::numeric_limits<int64_t>::max();
  }

  // The lambda below captures auth_method by reference, so its answer means something only after a
  // branch has set the method.
  std::string name, auth_method;
  Organisation org;
  // Whether the client's address is checked against the method's list.
  auto checks_ips = [&] { return !client_ip.empty() && TrustedIPsStatement(auth_method); };
  IdentityLookup found;

  // No token row is read on this path, so CheckRowLimits does not apply; revocation rests on the
  // revocation rows and the use limit on the claims.
  if (c.HasFullRenewClaims()) {
    name = c.IdentityName;
    auth_method = c.AuthMethod;
    org = {c.OrgID, c.RootOrgID, c.ParentOrgID};
    auto lookup = ReadAnswer(
        Lookup(ctx, IdentityChecksStatement(auth_method, org.id, c.IdentityID, token_id)),
        [](const pg::Rows& rows) { return ReadIdentityLookup(rows, /*with_token=*/false); });
    // One statement: a failure is the first check's.
    if (!lookup && checks_ips()) {
      return errutil::Fail(
          errutil::DatabaseErr("Failed to find trusted IPs")
              .WithErrf(lookup.error(), "validateIdentityAccessToken(identityId={}, authMethod={})",
                        identity_id, auth_method));
    }
    // When no address is to be checked, membership is the first check, so the same failed
    // statement is reported under that name.
    if (!lookup) {
      return errutil::Fail(errutil::DatabaseErr("Failed to check org membership")
                               .WithErrf(lookup.error(),
                                         "validateIdentityAccessToken(identityId={}, orgId={})",
                                         identity_id, org.id.String()));
    }
    found = std::move(*lookup);
  } else {
    // Shared by an id that does not parse, a missing row and a revoked row, so the client gets one
    // answer for all three.
    auto not_found = [&] {
      return errutil::Fail(
          errutil::Unauthorized("Cannot renew revoked or unknown access token")
              .WithErrf("validateIdentityAccessToken(tokenId={}): token not found or revoked",
                        c.IdentityAccessTokenID));
    };
    // Access-token ids are UUIDs: any other text matches no row.
    std::optional<uuid::UUID> row_id = uuid::UUID::Parse(c.IdentityAccessTokenID);
    if (!row_id) return not_found();
    auto lookup = ReadAnswer(
        Lookup(ctx, IdentityTokenLookupStatement(*row_id, c.IdentityID, token_id)),
        [](const pg::Rows& rows) { return ReadIdentityLookup(rows, /*with_token=*/true); });
    if (!lookup) {
      return errutil::Fail(errutil::DatabaseErr("Failed to find identity access token")
                               .WithErrf(lookup.error(), "validateIdentityAccessToken(tokenId={})",
                                         c.IdentityAccessTokenID));
    }
    found = std::move(*lookup);
    const std::optional<AccessTokenRow>& row = found.Token;
    if (!row || row->IsAccessTokenRevoked) return not_found();
    // Limits come before the organisation, so an expired token is reported as expired even if its
    // organisation is gone.
    KV_RETURN_IF_ERROR(CheckRowLimits(*row));
    name = row->IdentityName;
    auth_method = row->AuthMethod;
    // A null and a nil sub-organisation are treated alike: both fall back to the identity's own
    // organisation, and the dereference is reached only with a real id.
    org.id = row->SubOrganizationID.value_or(uuid::UUID()).IsNil() ? row->IdentityOrgID
                                                                   : *row->SubOrganizationID;
    if (!found.Organization) {
      return errutil::Fail(
          errutil::NotFound("Organization not found for identity")
              .WithErrf("validateIdentityAccessToken(orgId={}): org not found", org.id.String()));
    }
    const OrganizationRow& o = *found.Organization;
    // An organisation with no root or parent counts as its own, so both ids are filled in. The
    // claims branch copies its ids without this fallback.
    org.root = o.RootOrgID.value_or(uuid::UUID()).IsNil() ? o.ID : *o.RootOrgID;
    org.parent = o.ParentOrgID.value_or(uuid::UUID()).IsNil() ? o.ID : *o.ParentOrgID;
  }

  // The list is parsed only when it is needed. Text that does not parse refuses the request
  // instead of counting as an empty list.
  if (checks_ips()) {
    auto list = ParseTrustedIPs(found.TrustedIPsText);
    if (!list) {
      return errutil::Fail(
          errutil::DatabaseErr("Failed to find trusted IPs")
              .WithErrf(list.error(), "validateIdentityAccessToken(identityId={}, authMethod={})",
                        identity_id, auth_method));
    }
    KV_RETURN_IF_ERROR(CheckIPAgainstAllowlist(client_ip, *list));
  }

  const std::string org_text = org.id.String();
  // There are three states: no value means no membership was found, false means an inactive one,
  // true lets the caller on. Presence must be tested before the dereference below.
  if (!found.MembershipActive) {
    return errutil::Fail(
        errutil::Unauthorized("Identity is not a member of the organization")
            .WithErrf("validateIdentityAccessToken(identityId={}, orgId={}): no membership found",
                      identity_id, org_text));
  }
  if (!*found.MembershipActive) {
    return errutil::Fail(
        errutil::Unauthorized("Identity organization membership is inactive")
            .WithErrf("validateIdentityAccessToken(identityId={}, orgId={}): membership inactive",
                      identity_id, org_text));
  }

  KV_RETURN_IF_ERROR(
      AssertTokenIsNotRevoked(found.Revocations, token_id, issued_at_millis, c.IdentityID));
  // The counter comes last, so a token refused by an earlier check never reaches it. Claims with a
  // limit of zero or less skip it.
  if (c.NumUsesLimit > 0) {
    // A limit that cannot be counted refuses the token; tokens without a limit work with no store.
    if (deps_.KeyStore == nullptr) {
      return errutil::Fail(
          errutil::InternalServer("Failed to check token usage").WithErrf("no key-value store"));
    }
    KV_RETURN_IF_ERROR(CheckAndDecrementUsesRemaining(ctx, *deps_.KeyStore, token_id,
                                                      c.NumUsesLimit, c.IdentityID));
  }

  auto caller = std::make_shared<identity::Identity>();
  caller->AuthMode = identity::kAuthModeIdentityAccessToken;
  caller->Actor = identity::kActorIdentity;
  caller->ActorID = c.IdentityID;
  caller->OrgID = org.id;
  caller->RootOrgID = org.root;
  caller->ParentOrgID = org.parent;
  caller->AuthMethod = auth_method;
  caller->Name = name;
  auto info = std::make_shared<identity::AuthInfo>();
  info->IdentityID = c.IdentityID;
  info->IdentityName = name;
  info->AuthMethod = auth_method;
  // These details come from the claims on both paths, whereas name and auth_method come from the
  // row when one was read.
  info->OIDC = c.Auth.OIDC;
  info->Kubernetes = c.Auth.Kubernetes;
  info->AWS = c.Auth.AWS;
  caller->IdentityAuthInfo = std::move(info);
  return caller;
}

}  // namespace kolvarine::apiauth
