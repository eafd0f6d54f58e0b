#ifndef KOLVARINE_INTERNAL_LIBS_IDENTITY_IDENTITY_H_
#define KOLVARINE_INTERNAL_LIBS_IDENTITY_IDENTITY_H_

// The authenticated caller of one request and the other request-context values
// that authentication sets. The authentication middleware is the only writer: it
// builds one Identity per request, attaches it to the request context and never
// changes it afterwards. The log handler, the handlers, the audit log and
// permission resolution read it through shared pointers to const.
//
// Each value lives under a key type private to identity.cc, so no other package
// can store or read it except through the functions below.

#include <map>
#include <memory>
#include <string>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::identity {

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
inline constexpr const char kAuthTokenTypeUser[] = "accessToken";
inline constexpr const char kAuthTokenTypeIdentity[] = "identityAccessToken";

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
  identity::AuthMode AuthMode;
  ActorType Actor;
  uuid::UUID ActorID;
  // The organisation the request acts in (a sub-organisation when the token names
  // one), its root and its parent.
  uuid::UUID OrgID;
  uuid::UUID RootOrgID;
  uuid::UUID ParentOrgID;
  std::string OrgName;
  ActorAuthMethod AuthMethod;
  bool IsSuperAdmin = false;
  // The user's session; nil for other actors.
  uuid::UUID TokenVersionID;
  bool IsMfaVerified = false;
  std::string MfaMethod;
  // Set for users only.
  std::shared_ptr<const identity::UserAuthInfo> UserAuthInfo;
  // Set for machine identities only.
  std::shared_ptr<const AuthInfo> IdentityAuthInfo;
  std::string IPAddress;
  std::string UserAgent;
  std::string UserAgentType;
  // The identity's or the service token's name; empty for users.
  std::string Name;
  std::string Email;
  std::string Username;
};

// What the middleware found out about the request before checking its token.
struct HTTPInfo {
  std::string IPAddress;
  std::string UserAgent;
  std::string UserAgentType;
};

// A user acting, in one project, with the privileges of another actor.
struct AssumedPrivilegeDetails {
  // The session that assumed the privileges.
  uuid::UUID TokenVersionID;
  std::string ProjectID;
  // The user who assumed them.
  uuid::UUID RequesterID;
  // Whose privileges are assumed: "user" or "identity".
  identity::ActorType ActorType;
  uuid::UUID ActorID;
};

context::Context WithIdentity(const context::Context& ctx,
                              std::shared_ptr<const Identity> identity);

// The request's identity, or the 401 "UnauthorizedError" "Authentication required"
// when the context holds none. A handler that needs the caller returns that error
// unchanged.
errutil::Result<std::shared_ptr<const Identity>> IdentityFromContext(const context::Context& ctx);
// The request's identity, or nullptr: for readers to whom no caller is no error
// (the log handler).
std::shared_ptr<const Identity> FindIdentity(const context::Context& ctx);

context::Context WithHTTPInfo(const context::Context& ctx, std::shared_ptr<const HTTPInfo> info);

context::Context WithAssumedPrivilege(const context::Context& ctx,
                                      std::shared_ptr<const AssumedPrivilegeDetails> details);
// The details, or nullptr: most requests assume nothing.
std::shared_ptr<const AssumedPrivilegeDetails> AssumedPrivilegeFromContext(
    const context::Context& ctx);

}  // namespace kolvarine::identity

#endif  // KOLVARINE_INTERNAL_LIBS_IDENTITY_IDENTITY_H_
