#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_STORE_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_STORE_H_

// What authentication reads from the platform's tables: the fixed statements and
// the rows they give. Each token kind's look-ups that can be known before the
// first answer are one statement (joins and subqueries over the same rows the
// checks would read one by one), so that a request costs one round trip and one
// statement; the caller judges the parts in its own order, so the same refusal
// wins. A missing row is nullopt, not an error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

struct UserRow {
  uuid::UUID ID;
  std::optional<std::string> Email;
  std::optional<std::string> Username;
  std::optional<bool> IsAccepted;
  std::optional<bool> SuperAdmin;
  std::optional<bool> IsLocked;
  std::optional<pg::Timestamp> TemporaryLockDateEnd;
};

struct OrganizationRow {
  uuid::UUID ID;
  std::string Name;
  std::optional<uuid::UUID> RootOrgID;
  std::optional<uuid::UUID> ParentOrgID;
};

// Everything a user token is judged by, read in one statement: its session, the
// user, and (when the token acts in one) the organisation and the user's first
// accepted (or status-less) membership of it, directly or through one of its
// groups. Each part is nullopt when its row is missing.
struct UserLookup {
  std::optional<SessionRow> Session;
  std::optional<UserRow> User;
  std::optional<OrganizationRow> Organization;
  // Whether the membership is active.
  std::optional<bool> MembershipActive;
};
// `org_id` nullopt: the token acts in no organisation.
pg::Statement UserLookupStatement(const uuid::UUID& session_id, const uuid::UUID& user_id,
                                  const std::optional<uuid::UUID>& org_id);
errutil::Result<UserLookup> ReadUserLookup(const pg::Rows& rows);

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

// Revocations still in force of the token, or of every token of the identity.
struct RevocationRow {
  std::string ID;
  std::optional<pg::Timestamp> RevokedAt;
  pg::Timestamp CreatedAt;
};

// Everything an identity access token is judged by, read in one statement: the
// identity's trusted-IP list for the auth method (the stored JSON text, empty
// when there is none), its first accepted (or status-less) membership of the
// organisation, directly or through one of its groups, and the revocations in
// force of the token or of all the identity's tokens. A token judged from its
// row also gets the row and the organisation it acts in (its sub-organisation,
// else its identity's); the checks then use that row's method and organisation.
struct IdentityLookup {
  std::optional<AccessTokenRow> Token;
  std::optional<OrganizationRow> Organization;
  std::string TrustedIPsText;
  // Whether the membership is active.
  std::optional<bool> MembershipActive;
  std::vector<RevocationRow> Revocations;
};
// For a token carrying its method and organisation in its claims. `token_id` is
// the claims' token id as text (revocations are keyed by text).
pg::Statement IdentityChecksStatement(std::string_view auth_method, const uuid::UUID& org_id,
                                      const uuid::UUID& identity_id, std::string_view token_id);
// For a token judged from its row `row_id`.
pg::Statement IdentityTokenLookupStatement(const uuid::UUID& row_id, const uuid::UUID& identity_id,
                                           std::string_view token_id);
// `with_token`: the rows are IdentityTokenLookupStatement's.
errutil::Result<IdentityLookup> ReadIdentityLookup(const pg::Rows& rows, bool with_token);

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
