#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_STORE_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_STORE_H_

// What authentication reads from the platform's tables: the fixed statements and
// the rows they give. Statements are built as pg::Statement values so that the
// look-ups of one token travel together in one pipeline; each reader takes the
// rows of its own statement. A missing row is nullopt, not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/pg/conn.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::apiauth {

// An answer read by one of the readers below, or its failure passed on.
template <typename ReadFn>
auto ReadAnswer(const errutil::Result<pg::Rows>& answer, const ReadFn& read)
    -> decltype(read(*answer)) {
  if (!answer) return errutil::Fail(answer.error());
  return read(*answer);
}

struct SessionRow {
  int32_t AccessVersion = 0;
  uuid::UUID UserID;
};
pg::Statement SessionStatement(const uuid::UUID& session_id, const uuid::UUID& user_id);
errutil::Result<std::optional<SessionRow>> ReadSession(const pg::Rows& rows);

struct UserRow {
  uuid::UUID ID;
  std::optional<std::string> Email;
  std::optional<std::string> Username;
  std::optional<bool> IsAccepted;
  std::optional<bool> SuperAdmin;
  std::optional<bool> IsLocked;
  std::optional<pg::Timestamp> TemporaryLockDateEnd;
};
pg::Statement UserStatement(const uuid::UUID& user_id);
errutil::Result<std::optional<UserRow>> ReadUser(const pg::Rows& rows);

struct OrganizationRow {
  uuid::UUID ID;
  std::string Name;
  std::optional<uuid::UUID> RootOrgID;
  std::optional<uuid::UUID> ParentOrgID;
};
pg::Statement OrganizationStatement(const uuid::UUID& org_id);
errutil::Result<std::optional<OrganizationRow>> ReadOrganization(const pg::Rows& rows);

// The first accepted (or status-less) organisation membership of a user or an
// identity, directly or through one of its groups: whether it is active.
pg::Statement UserMembershipStatement(const uuid::UUID& org_id, const uuid::UUID& user_id);
pg::Statement IdentityMembershipStatement(const uuid::UUID& org_id, const uuid::UUID& identity_id);
errutil::Result<std::optional<bool>> ReadMembershipActive(const pg::Rows& rows);

// An identity access token with its identity's organisation and name.
struct AccessTokenRow {
  uuid::UUID ID;
  int64_t AccessTokenTTL = 0;
  int64_t AccessTokenMaxTTL = 0;
  int64_t AccessTokenNumUses = 0;
  int64_t AccessTokenNumUsesLimit = 0;
  std::optional<pg::Timestamp> AccessTokenLastRenewedAt;
  bool IsAccessTokenRevoked = false;
  uuid::UUID IdentityID;
  std::optional<pg::Timestamp> CreatedAt;
  std::string AuthMethod;
  int64_t AccessTokenPeriod = 0;
  std::optional<uuid::UUID> SubOrganizationID;
  uuid::UUID IdentityOrgID;
  std::string IdentityName;
};
pg::Statement AccessTokenStatement(const uuid::UUID& token_id);
errutil::Result<std::optional<AccessTokenRow>> ReadAccessToken(const pg::Rows& rows);

// The identity's trusted-IP list for `auth_method`, or nullopt when the method
// has none.
std::optional<pg::Statement> TrustedIPsListStatement(std::string_view auth_method,
                                                     const uuid::UUID& identity_id);
// The stored JSON text; empty when the identity has no row.
errutil::Result<std::string> ReadTrustedIPsText(const pg::Rows& rows);

// Revocations still in force of the token, or of every token of the identity.
struct RevocationRow {
  std::string ID;
  std::optional<pg::Timestamp> RevokedAt;
  pg::Timestamp CreatedAt;
};
pg::Statement RevocationsStatement(std::string_view token_id, const uuid::UUID& identity_id);
errutil::Result<std::vector<RevocationRow>> ReadRevocations(const pg::Rows& rows);

// A service token with its project's organisation, in one row; the project and
// organisation columns are null when those rows are missing.
struct ServiceTokenRow {
  uuid::UUID ID;
  std::string Name;
  std::string ProjectID;
  std::optional<pg::Timestamp> ExpiresAt;
  std::string SecretHash;
  std::optional<uuid::UUID> ProjectOrgID;
  std::optional<uuid::UUID> OrgID;
  std::string OrgName;
  std::optional<uuid::UUID> RootOrgID;
  std::optional<uuid::UUID> ParentOrgID;
};
pg::Statement ServiceTokenStatement(const uuid::UUID& token_id);
errutil::Result<std::optional<ServiceTokenRow>> ReadServiceToken(const pg::Rows& rows);
// For the primary: removes an expired token.
inline constexpr std::string_view kDeleteServiceTokenSQL =
    "DELETE FROM service_tokens WHERE id = @id";

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_STORE_H_
