#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_CLAIMS_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_CLAIMS_H_

// The claims of the platform's two JWT kinds. A verified payload is decoded once
// into UnifiedJWTClaims (every key optional) and then copied into the record of
// its kind. A key of the wrong JSON type fails the decoding, and with it the
// token; unknown keys are ignored.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/libs/identity/identity.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::auth {

// RFC 7519's registered claims; the dates in whole Unix seconds.
struct RegisteredClaims {
  std::string Issuer;
  std::string Subject;
  std::vector<std::string> Audience;  // a single text or a list of texts
  std::optional<int64_t> ExpiresAt;
  std::optional<int64_t> NotBefore;
  std::optional<int64_t> IssuedAt;
  std::string ID;  // "jti"
};

// "identityAuth": how the machine identity proved itself; a missing part is null.
struct IdentityAuth {
  std::shared_ptr<const identity::AuthOIDC> OIDC;
  std::shared_ptr<const identity::AuthKubernetes> Kubernetes;
  std::shared_ptr<const identity::AuthAWS> AWS;
};

struct UnifiedJWTClaims {
  RegisteredClaims Registered;
  std::string AuthTokenType;
  std::string AuthMethod;
  // User session tokens.
  uuid::UUID UserID;
  uuid::UUID TokenVersionID;
  int64_t AccessVersion = 0;
  uuid::UUID OrganizationID;
  uuid::UUID SubOrganizationID;
  bool IsMfaVerified = false;
  std::string MfaMethod;
  // The raw JSON of "mcp"; any value marks a token that is refused.
  std::string MCP;
  // Machine-identity access tokens.
  uuid::UUID IdentityID;
  std::string ClientSecretID;
  std::string IdentityAccessTokenID;
  IdentityAuth Auth;
  std::string IdentityName;
  uuid::UUID OrgID;
  uuid::UUID RootOrgID;
  uuid::UUID ParentOrgID;
  int64_t AccessTokenTTL = 0;
  int64_t AccessTokenMaxTTL = 0;
  int64_t AccessTokenPeriod = 0;
  int64_t CreationEpoch = 0;
  int64_t NumUsesLimit = 0;
};

struct UserJWTClaims {
  RegisteredClaims Registered;
  std::string AuthTokenType;
  std::string AuthMethod;
  uuid::UUID UserID;
  uuid::UUID TokenVersionID;
  int64_t AccessVersion = 0;
  uuid::UUID OrganizationID;
  uuid::UUID SubOrganizationID;
  bool IsMfaVerified = false;
  std::string MfaMethod;
  std::string MCP;
};

struct IdentityJWTClaims {
  RegisteredClaims Registered;
  std::string AuthTokenType;
  std::string AuthMethod;
  uuid::UUID IdentityID;
  std::string ClientSecretID;
  std::string IdentityAccessTokenID;
  IdentityAuth Auth;
  std::string IdentityName;
  uuid::UUID OrgID;
  uuid::UUID RootOrgID;
  uuid::UUID ParentOrgID;
  int64_t AccessTokenTTL = 0;
  int64_t AccessTokenMaxTTL = 0;
  int64_t AccessTokenPeriod = 0;
  int64_t CreationEpoch = 0;
  int64_t NumUsesLimit = 0;

  // Whether the token carries all that is needed without reading its row: a
  // token id, the three organisation ids, an auth method and a lifetime.
  bool HasFullRenewClaims() const;
};

// Fails with "claim \"<key>\": <what is wrong>"; a UUID must be in canonical form.
errutil::Result<UnifiedJWTClaims> DecodeClaims(const boost::json::object& claims);

UserJWTClaims ToUserClaims(const UnifiedJWTClaims& claims);
IdentityJWTClaims ToIdentityClaims(const UnifiedJWTClaims& claims);

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_CLAIMS_H_
