#include "internal/services/auth/apiauth/store.h"

#include "internal/services/auth/apiauth/trusted_ips.h"

namespace kolvarine::apiauth {
namespace {

// The one row of a look-up by key, read by `read`, or nullopt when there is none.
template <typename T, typename ReadFn>
errutil::Result<std::optional<T>> FirstRow(const pg::Rows& rows, const ReadFn& read) {
  if (rows.empty()) return std::nullopt;
  T out;
  const pg::Row row = rows[0];  // RowReader keeps a reference
  pg::RowReader r(row);
  read(r, out);
  KV_RETURN_IF_ERROR(r.status());
  return out;
}

constexpr std::string_view kUserMembershipSQL = R"(
SELECT m."isActive" FROM memberships m
WHERE m.scope = 'organization' AND m."scopeOrgId" = @orgId
  AND (m.status = @status OR m.status IS NULL)
  AND (m."actorUserId" = @actorId OR m."actorGroupId" IN (
    SELECT g.id FROM groups g JOIN user_group_membership ug ON ug."groupId" = g.id
    WHERE ug."userId" = @actorId))
LIMIT 1)";

constexpr std::string_view kIdentityMembershipSQL = R"(
SELECT m."isActive" FROM memberships m
WHERE m.scope = 'organization' AND m."scopeOrgId" = @orgId
  AND (m.status = @status OR m.status IS NULL)
  AND (m."actorIdentityId" = @actorId OR m."actorGroupId" IN (
    SELECT g.id FROM groups g JOIN identity_group_membership ig ON ig."groupId" = g.id
    WHERE ig."identityId" = @actorId))
LIMIT 1)";

constexpr std::string_view kAcceptedStatus = "accepted";

}  // namespace

pg::Statement SessionStatement(const uuid::UUID& session_id, const uuid::UUID& user_id) {
  return {R"(SELECT "accessVersion", "userId" FROM auth_token_sessions
             WHERE id = @sessionId AND "userId" = @userId)",
          {{"sessionId", session_id}, {"userId", user_id}}};
}

errutil::Result<std::optional<SessionRow>> ReadSession(const pg::Rows& rows) {
  return FirstRow<SessionRow>(rows, [](pg::RowReader& r, SessionRow& s) {
    r.Read("accessVersion", s.AccessVersion).Read("userId", s.UserID);
  });
}

pg::Statement UserStatement(const uuid::UUID& user_id) {
  return {R"(SELECT id, email, username, "isAccepted", "superAdmin", "isLocked",
                    "temporaryLockDateEnd"
             FROM users WHERE id = @id)",
          {{"id", user_id}}};
}

errutil::Result<std::optional<UserRow>> ReadUser(const pg::Rows& rows) {
  return FirstRow<UserRow>(rows, [](pg::RowReader& r, UserRow& u) {
    r.Read("id", u.ID)
        .Read("email", u.Email)
        .Read("username", u.Username)
        .Read("isAccepted", u.IsAccepted)
        .Read("superAdmin", u.SuperAdmin)
        .Read("isLocked", u.IsLocked)
        .Read("temporaryLockDateEnd", u.TemporaryLockDateEnd);
  });
}

pg::Statement OrganizationStatement(const uuid::UUID& org_id) {
  return {R"(SELECT id, name, "rootOrgId", "parentOrgId" FROM organizations WHERE id = @id)",
          {{"id", org_id}}};
}

errutil::Result<std::optional<OrganizationRow>> ReadOrganization(const pg::Rows& rows) {
  return FirstRow<OrganizationRow>(rows, [](pg::RowReader& r, OrganizationRow& o) {
    r.Read("id", o.ID)
        .Read("name", o.Name)
        .Read("rootOrgId", o.RootOrgID)
        .Read("parentOrgId", o.ParentOrgID);
  });
}

pg::Statement UserMembershipStatement(const uuid::UUID& org_id, const uuid::UUID& user_id) {
  return {kUserMembershipSQL,
          {{"orgId", org_id}, {"actorId", user_id}, {"status", kAcceptedStatus}}};
}

pg::Statement IdentityMembershipStatement(const uuid::UUID& org_id, const uuid::UUID& identity_id) {
  return {kIdentityMembershipSQL,
          {{"orgId", org_id}, {"actorId", identity_id}, {"status", kAcceptedStatus}}};
}

errutil::Result<std::optional<bool>> ReadMembershipActive(const pg::Rows& rows) {
  if (rows.empty()) return std::nullopt;
  KV_ASSIGN_OR_RETURN(auto active, rows[0].Get<std::optional<bool>>("isActive"));
  return active.value_or(false);
}

pg::Statement AccessTokenStatement(const uuid::UUID& token_id) {
  return {R"(SELECT t.id, t."accessTokenTTL", t."accessTokenMaxTTL", t."accessTokenNumUses",
                    t."accessTokenNumUsesLimit", t."accessTokenLastRenewedAt",
                    t."isAccessTokenRevoked", t."identityId", t."createdAt", t."authMethod",
                    t."accessTokenPeriod", t."subOrganizationId",
                    i."orgId" AS "identityOrgId", i.name AS "identityName"
             FROM identity_access_tokens t JOIN identities i ON i.id = t."identityId"
             WHERE t.id = @id)",
          {{"id", token_id}}};
}

errutil::Result<std::optional<AccessTokenRow>> ReadAccessToken(const pg::Rows& rows) {
  return FirstRow<AccessTokenRow>(rows, [](pg::RowReader& r, AccessTokenRow& t) {
    r.Read("id", t.ID)
        .Read("accessTokenTTL", t.AccessTokenTTL)
        .Read("accessTokenMaxTTL", t.AccessTokenMaxTTL)
        .Read("accessTokenNumUses", t.AccessTokenNumUses)
        .Read("accessTokenNumUsesLimit", t.AccessTokenNumUsesLimit)
        .Read("accessTokenLastRenewedAt", t.AccessTokenLastRenewedAt)
        .Read("isAccessTokenRevoked", t.IsAccessTokenRevoked)
        .Read("identityId", t.IdentityID)
        .Read("createdAt", t.CreatedAt)
        .Read("authMethod", t.AuthMethod)
        .Read("accessTokenPeriod", t.AccessTokenPeriod)
        .Read("subOrganizationId", t.SubOrganizationID)
        .Read("identityOrgId", t.IdentityOrgID)
        .Read("identityName", t.IdentityName);
  });
}

std::optional<pg::Statement> TrustedIPsListStatement(std::string_view auth_method,
                                                     const uuid::UUID& identity_id) {
  std::optional<std::string_view> sql = TrustedIPsStatement(auth_method);
  if (!sql) return std::nullopt;
  return pg::Statement{*sql, {{"identityId", identity_id}}};
}

errutil::Result<std::string> ReadTrustedIPsText(const pg::Rows& rows) {
  if (rows.empty()) return std::string();
  KV_ASSIGN_OR_RETURN(auto text, rows[0].Get<std::optional<std::string>>("accessTokenTrustedIps"));
  return text.value_or("");
}

pg::Statement RevocationsStatement(std::string_view token_id, const uuid::UUID& identity_id) {
  return {
      R"(SELECT id, "revokedAt", "createdAt" FROM identity_access_token_revocations
             WHERE "expiresAt" > now() AND "identityId" = @identityId
               AND (id = @tokenId OR id = @identityText))",
      {{"identityId", identity_id}, {"tokenId", token_id}, {"identityText", identity_id.String()}}};
}

errutil::Result<std::vector<RevocationRow>> ReadRevocations(const pg::Rows& rows) {
  std::vector<RevocationRow> out;
  for (const pg::Row& row : rows) {
    RevocationRow rev;
    pg::RowReader r(row);
    r.Read("id", rev.ID).Read("revokedAt", rev.RevokedAt).Read("createdAt", rev.CreatedAt);
    KV_RETURN_IF_ERROR(r.status());
    out.push_back(std::move(rev));
  }
  return out;
}

pg::Statement ServiceTokenStatement(const uuid::UUID& token_id) {
  return {R"(SELECT t.id, t.name, t."projectId", t."expiresAt", t."secretHash",
                    p."orgId" AS "projectOrgId", o.id AS "orgId", o.name AS "orgName",
                    o."rootOrgId", o."parentOrgId"
             FROM service_tokens t
               LEFT JOIN projects p ON p.id = t."projectId"
               LEFT JOIN organizations o ON o.id = p."orgId"
             WHERE t.id = @id)",
          {{"id", token_id}}};
}

errutil::Result<std::optional<ServiceTokenRow>> ReadServiceToken(const pg::Rows& rows) {
  return FirstRow<ServiceTokenRow>(rows, [](pg::RowReader& r, ServiceTokenRow& t) {
    std::optional<std::string> org_name;
    r.Read("id", t.ID)
        .Read("name", t.Name)
        .Read("projectId", t.ProjectID)
        .Read("expiresAt", t.ExpiresAt)
        .Read("secretHash", t.SecretHash)
        .Read("projectOrgId", t.ProjectOrgID)
        .Read("orgId", t.OrgID)
        .Read("orgName", org_name)
        .Read("rootOrgId", t.RootOrgID)
        .Read("parentOrgId", t.ParentOrgID);
    t.OrgName = org_name.value_or("");
  });
}

}  // namespace kolvarine::apiauth
