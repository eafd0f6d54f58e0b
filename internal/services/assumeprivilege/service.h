#ifndef KOLVARINE_INTERNAL_SERVICES_ASSUMEPRIVILEGE_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_ASSUMEPRIVILEGE_SERVICE_H_

// Assumed project privileges: a user allowed to do so acts in one project with
// the privileges of another user or of a machine identity. The grant is an HS256
// JWT signed with the auth secret, valid for one hour, carried in the cookie
// "kolvarine-project-assume-privileges":
//
//   {"tokenVersionId", "actorType", "actorId", "projectId", "requesterId", "iat", "exp"}
//
// The authentication middleware verifies the cookie of every user-token request;
// permission resolution then answers for the assumed actor in that project only.
// The service is immutable after construction and may be called from any thread.

#include <memory>
#include <string>

#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/identity/identity.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/permission/service.h"

namespace kolvarine::assumeprivilege {

inline constexpr std::string_view kCookieName = "kolvarine-project-assume-privileges";

// Project permission resolution, as far as this service asks it.
class PermissionService {
 public:
  virtual ~PermissionService() = default;
  virtual errutil::Result<permission::GetProjectPermissionResult> GetProjectPermission(
      const context::Context& ctx, const permission::GetProjectPermissionArgs& args) const = 0;
};

struct AssumeProjectPrivilegesOpts {
  identity::ActorType TargetActorType;
  uuid::UUID TargetActorID;
  std::string ProjectID;
  uuid::UUID RequesterID;
  uuid::UUID RequesterOrgID;
  identity::ActorAuthMethod AuthMethod;
  uuid::UUID TokenVersionID;
};

struct AssumeProjectPrivilegesResult {
  identity::ActorType ActorType;
  uuid::UUID ActorID;
  std::string ProjectID;
  std::string AssumePrivilegesToken;
};

// What is known of the request whose cookie is verified.
struct VerifyTokenOpts {
  std::string Token;
  uuid::UUID TokenVersionID;
  identity::ActorAuthMethod AuthMethod;
  uuid::UUID OrgID;
};

struct Deps {
  // The bytes of AUTH_SECRET, which signs the tokens.
  cipher::SecretBytes AuthSecret;
  std::shared_ptr<const PermissionService> Permission;
};

class Service {
 public:
  Service(logutil::Logger logger, Deps deps);

  // Issues a token for the requester to act as the target in the project; no
  // route of this server calls it. 403 when the requester may not assume the
  // target's privileges, 400 when the target is no member of the project.
  errutil::Result<AssumeProjectPrivilegesResult> AssumeProjectPrivileges(
      const context::Context& ctx, const AssumeProjectPrivilegesOpts& opts) const;

  // The details of a valid token of this session whose requester may still
  // assume the privileges; 401 or 403 otherwise.
  errutil::Result<identity::AssumedPrivilegeDetails> VerifyAssumePrivilegeToken(
      const context::Context& ctx, const VerifyTokenOpts& opts) const;

 private:
  logutil::Logger logger_;
  cipher::SecretBytes key_;  // the auth secret's bytes
  std::shared_ptr<const PermissionService> permission_;
};

// Binds service="assumeprivilege" to the logger.
std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::assumeprivilege

#endif  // KOLVARINE_INTERNAL_SERVICES_ASSUMEPRIVILEGE_SERVICE_H_
