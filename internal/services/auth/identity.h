#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_IDENTITY_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_IDENTITY_H_

// The authenticated caller of one request. The authentication middleware is the
// only writer; it stores the record in the request context, where the log handler,
// the handlers and permission resolution read it.

#include <map>
#include <memory>
#include <string>

#include "internal/libs/context/context.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::auth {

using AuthMode = std::string;            // "jwt", "identity_access_token", "service_token"
using ActorType = std::string;           // "user", "identity", "service"
using AuthTokenType = std::string;       // "accessToken", "identityAccessToken"
using ActorAuthMethod = std::string;     // free text
using IdentityAuthMethod = std::string;  // "universal-auth", "kubernetes-auth", ...

inline constexpr const char kAuthModeJWT[] = "jwt";
inline constexpr const char kAuthModeIdentityAccessToken[] = "identity_access_token";
inline constexpr const char kAuthModeServiceToken[] = "service_token";
inline constexpr const char kActorUser[] = "user";
inline constexpr const char kActorIdentity[] = "identity";
inline constexpr const char kActorService[] = "service";

struct UserAuthInfo {
  uuid::UUID UserID;
  std::string Email;
};

struct AuthOIDC {
  std::map<std::string, std::string> Claims;
};

struct AuthKubernetes {
  std::string Namespace;
  std::string Name;
};

struct AuthAWS {
  std::string AccountID, ARN, UserID, Partition, Service, ResourceType, ResourceName;
};

struct AuthInfo {
  uuid::UUID IdentityID;
  std::string IdentityName;
  IdentityAuthMethod AuthMethod;
  std::shared_ptr<const AuthOIDC> OIDC;
  std::shared_ptr<const AuthKubernetes> Kubernetes;
  std::shared_ptr<const AuthAWS> AWS;
};

struct Identity {
  auth::AuthMode AuthMode;
  ActorType Actor;
  uuid::UUID ActorID;
  uuid::UUID OrgID;
  uuid::UUID RootOrgID;
  uuid::UUID ParentOrgID;
  std::string OrgName;
  ActorAuthMethod AuthMethod;
  bool IsSuperAdmin = false;
  uuid::UUID TokenVersionID;
  bool IsMfaVerified = false;
  std::string MfaMethod;
  std::shared_ptr<const auth::UserAuthInfo> UserAuthInfo;
  std::shared_ptr<const AuthInfo> IdentityAuthInfo;
  std::string IPAddress;
  std::string UserAgent;
  std::string UserAgentType;
  std::string Name;
  std::string Email;
  std::string Username;
};

inline context::Context WithIdentity(const context::Context& ctx,
                                     std::shared_ptr<const Identity> identity) {
  return ctx.WithValue<Identity>(std::move(identity));
}

// The identity stored by the authentication middleware, or nullptr.
inline std::shared_ptr<const Identity> IdentityFromContext(const context::Context& ctx) {
  return ctx.Value<Identity>();
}

}  // namespace kolvarine::auth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_IDENTITY_H_
