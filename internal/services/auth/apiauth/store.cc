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

// The part of a joined row that `read` reads, or nullopt when its key column
// `present` is NULL (its row was missing).
template <typename T, typename ReadFn>
errutil::Result<std::optional<T>> Part(const pg::Row& row, std::string_view present,
                                       const ReadFn& read) {
  if (row.IsNull(present)) return std::nullopt;
  T out;
  pg::RowReader r(row);
  read(r, out);
  KV_RETURN_IF_ERROR(r.status());
  return out;
}

void ReadOrganizationColumns(pg::RowReader& r, OrganizationRow& o) {
  r.Read("orgId", o.ID)
      .Read("orgName", o.Name)
      .Read("rootOrgId", o.RootOrgID)
      .Read("parentOrgId", o.ParentOrgID);
}

// Whether the membership found is active ("isActive" NULL counts as not), or
// nullopt when there is none.
errutil::Result<std::optional<bool>> ReadMembership(const pg::Row& row) {
  if (row.IsNull("membershipFound")) return std::nullopt;
  KV_ASSIGN_OR_RETURN(auto active, row.Get<std::optional<bool>>("isActive"));
  return active.value_or(false);
}

// The first accepted (or status-less) organisation membership of an actor of the
// kind `actor` ("User" or "Identity") in the organisation `org`, directly or
// through one of its groups; @actorId is the actor. A lateral subquery: one row
// (membershipFound, isActive) or none.
#define KV_MEMBERSHIP_SQL(org, actor, group_table, group_actor)             \
  "SELECT true AS \"membershipFound\", m.\"isActive\" FROM memberships m\n" \
  "    WHERE m.scope = 'organization' AND m.\"scopeOrgId\" = " org          \
  "\n"                                                                      \
  "      AND (m.status = 'accepted' OR m.status IS NULL)\n"                 \
  "      AND (m.\"actor" actor                                              \
  "Id\" = @actorId OR m.\"actorGroupId\" IN (\n"                            \
  "        SELECT g.id FROM groups g JOIN " group_table                     \
  " gm ON gm.\"groupId\" = g.id\n"                                          \
  "        WHERE gm.\"" group_actor                                         \
  "\" = @actorId))\n"                                                       \
  "    LIMIT 1"

constexpr std::string_view kUserLookupSQL =
    R"(SELECT s."accessVersion", s."userId" AS "sessionUserId",
       u.id AS "userId", u.email, u.username, u."isAccepted", u."superAdmin", u."isLocked",
       u."temporaryLockDateEnd",
       o.id AS "orgId", o.name AS "orgName", o."rootOrgId", o."parentOrgId",
       m."membershipFound", m."isActive"
FROM (SELECT) AS one
  LEFT JOIN auth_token_sessions s ON s.id = @sessionId AND s."userId" = @actorId
  LEFT JOIN users u ON u.id = @actorId
  LEFT JOIN organizations o ON o.id = @orgId
  LEFT JOIN LATERAL ()" KV_MEMBERSHIP_SQL("@orgId", "User", "user_group_membership",
                                          "userId") R"() m ON true)";

// The identity's revocations in force, joined to the one row of the checks: a
// row per revocation, or one with "revocationId" NULL.
#define KV_REVOCATIONS_JOIN_SQL                                                  \
  "  LEFT JOIN identity_access_token_revocations r ON r.\"expiresAt\" > now()\n" \
  "    AND r.\"identityId\" = @actorId AND (r.id = @tokenId OR r.id = @identityText)"

#define KV_IDENTITY_CHECK_COLUMNS              \
  ",\n"                                        \
  "  m.\"membershipFound\", m.\"isActive\",\n" \
  "  r.id AS \"revocationId\", r.\"revokedAt\", r.\"createdAt\" AS \"revocationCreatedAt\"\n"

// The organisation an access token acts in: its sub-organisation, else its
// identity's (a nil id counts as none).
#define KV_TOKEN_ORG_SQL \
  "COALESCE(NULLIF(t.\"subOrganizationId\", '00000000-0000-0000-0000-000000000000'), i.\"orgId\")"

// The checks of a token that carries its method, with `trusted_ips` giving the
// list.
std::string IdentityChecksSQL(std::string_view trusted_ips) {
  return "SELECT " + std::string(trusted_ips) +
         " " KV_IDENTITY_CHECK_COLUMNS
         "FROM (SELECT) AS one\n"
         "  LEFT JOIN LATERAL (" KV_MEMBERSHIP_SQL(
             "@orgId", "Identity", "identity_group_membership",
             "identityId") ") m ON true\n" KV_REVOCATIONS_JOIN_SQL;
}

// One fixed text per method, with the method's own trusted-IP statement as a
// subquery, and one for a method without a list. Choosing among them here rather
// than in SQL (a CASE over a parameter) lets the server keep one plan per text;
// with the CASE it would plan the statement anew on every request.
const std::string& IdentityChecksSQLFor(std::string_view auth_method) {
  struct Text {
    std::string_view method;
    std::string sql;
  };
  static const std::vector<Text> texts = [] {
    std::vector<Text> out;
    for (std::string_view method : TrustedIPsMethods()) {
      out.push_back({method, IdentityChecksSQL("(" + std::string(*TrustedIPsStatement(method)) +
                                               ") AS \"accessTokenTrustedIps\"")});
    }
    out.push_back({"", IdentityChecksSQL("CAST(NULL AS text) AS \"accessTokenTrustedIps\"")});
    return out;
  }();
  for (const Text& t : texts) {
    if (t.method == auth_method) return t.sql;
  }
  return texts.back().sql;
}

const std::string& IdentityTokenLookupSQL() {
  static const std::string sql =
      R"(SELECT t.id AS "tokenId", t."accessTokenTTL", t."accessTokenMaxTTL",
  t."accessTokenNumUses", t."accessTokenNumUsesLimit", t."accessTokenLastRenewedAt",
  t."isAccessTokenRevoked", t."identityId", t."createdAt", t."authMethod",
  t."accessTokenPeriod", t."subOrganizationId",
  i."orgId" AS "identityOrgId", i.name AS "identityName",
  o.id AS "orgId", o.name AS "orgName", o."rootOrgId", o."parentOrgId",
  )" + TrustedIPsChoiceSQL(R"(t."authMethod")") +
      " AS \"accessTokenTrustedIps\"" +
      " " KV_IDENTITY_CHECK_COLUMNS
      "FROM (SELECT) AS one\n"
      "  LEFT JOIN (identity_access_tokens t JOIN identities i ON i.id = t.\"identityId\")\n"
      "    ON t.id = @tokenRowId\n"
      "  LEFT JOIN organizations o ON o.id = " KV_TOKEN_ORG_SQL
      "\n"
      "  LEFT JOIN LATERAL (" KV_MEMBERSHIP_SQL(
          KV_TOKEN_ORG_SQL, "Identity", "identity_group_membership",
          "identityId") ") m ON true\n" KV_REVOCATIONS_JOIN_SQL;
  return sql;
}

#undef KV_TOKEN_ORG_SQL
#undef KV_IDENTITY_CHECK_COLUMNS
#undef KV_REVOCATIONS_JOIN_SQL
#undef KV_MEMBERSHIP_SQL

}  // namespace

pg::Statement UserLookupStatement(const uuid::UUID& session_id, const uuid::UUID& user_id,
                                  const std::optional<uuid::UUID>& org_id) {
  return {kUserLookupSQL, {{"sessionId", session_id}, {"actorId", user_id}, {"orgId", org_id}}};
}

errutil::Result<UserLookup> ReadUserLookup(const pg::Rows& rows) {
  UserLookup out;
  if (rows.empty()) return out;
  const pg::Row row = rows[0];
  KV_ASSIGN_OR_RETURN(out.Session,
                      Part<SessionRow>(row, "sessionUserId", [](pg::RowReader& r, SessionRow& s) {
                        r.Read("accessVersion", s.AccessVersion).Read("sessionUserId", s.UserID);
                      }));
  KV_ASSIGN_OR_RETURN(out.User, Part<UserRow>(row, "userId", [](pg::RowReader& r, UserRow& u) {
                        r.Read("userId", u.ID)
                            .Read("email", u.Email)
                            .Read("username", u.Username)
                            .Read("isAccepted", u.IsAccepted)
                            .Read("superAdmin", u.SuperAdmin)
                            .Read("isLocked", u.IsLocked)
                            .Read("temporaryLockDateEnd", u.TemporaryLockDateEnd);
                      }));
  KV_ASSIGN_OR_RETURN(out.Organization,
                      Part<OrganizationRow>(row, "orgId", ReadOrganizationColumns));
  KV_ASSIGN_OR_RETURN(out.MembershipActive, ReadMembership(row));
  return out;
}

pg::Statement IdentityChecksStatement(std::string_view auth_method, const uuid::UUID& org_id,
                                      const uuid::UUID& identity_id, std::string_view token_id) {
  return {IdentityChecksSQLFor(auth_method),
          {{"orgId", org_id},
           {"actorId", identity_id},
           {"identityId", identity_id},  // the trusted-IP statements' own name
           {"tokenId", token_id},
           {"identityText", identity_id.String()}}};
}

pg::Statement IdentityTokenLookupStatement(const uuid::UUID& row_id, const uuid::UUID& identity_id,
                                           std::string_view token_id) {
  return {IdentityTokenLookupSQL(),
          {{"tokenRowId", row_id},
           {"actorId", identity_id},
           {"identityId", identity_id},  // the trusted-IP statements' own name
           {"tokenId", token_id},
           {"identityText", identity_id.String()}}};
}

errutil::Result<IdentityLookup> ReadIdentityLookup(const pg::Rows& rows, bool with_token) {
  IdentityLookup out;
  if (rows.empty()) return out;
  const pg::Row first = rows[0];
  if (with_token) {
    KV_ASSIGN_OR_RETURN(
        out.Token, Part<AccessTokenRow>(first, "tokenId", [](pg::RowReader& r, AccessTokenRow& t) {
          r.Read("tokenId", t.ID)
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
        }));
    KV_ASSIGN_OR_RETURN(out.Organization,
                        Part<OrganizationRow>(first, "orgId", ReadOrganizationColumns));
  }
  KV_ASSIGN_OR_RETURN(auto text, first.Get<std::optional<std::string>>("accessTokenTrustedIps"));
  out.TrustedIPsText = text.value_or("");
  KV_ASSIGN_OR_RETURN(out.MembershipActive, ReadMembership(first));
  for (const pg::Row& row : rows) {
    if (row.IsNull("revocationId")) continue;
    RevocationRow rev;
    pg::RowReader r(row);
    r.Read("revocationId", rev.ID)
        .Read("revokedAt", rev.RevokedAt)
        .Read("revocationCreatedAt", rev.CreatedAt);
    KV_RETURN_IF_ERROR(r.status());
    out.Revocations.push_back(std::move(rev));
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
