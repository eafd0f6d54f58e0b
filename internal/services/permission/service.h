#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_SERVICE_H_

// Project permission resolution: what may this actor do in this project?
//
//   auto permission = permission::NewService(ctx, logger, {.db = db});
//   auto result = permission->GetProjectPermission(ctx, {
//       .Actor = identity->Actor, .ActorID = identity->ActorID, .ProjectID = project_id,
//       .ActorAuthMethod = identity->AuthMethod, .ActorOrgID = identity->OrgID,
//       .ActionProjectType = "secret-manager"});
//   if (!result) return Fail(result.error());   // an errutil::Error for the client
//   secretmanager::SecretAccessChecker checker(result->Permission.Ability);
//
// Every call reads the actor's memberships, roles, additional privileges and
// metadata (or a service token's scopes) from a read replica; nothing is cached.
// The independent look-ups of one call travel together in one pipeline. The
// rules load into an ability with the field operators of PermissionFieldOps.
// The service is immutable after construction and may be called from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/identity/identity.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "tavrel/ability.h"
#include "tavrel/ops.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::permission {

// ActionProjectType for questions that any type of project answers.
inline constexpr std::string_view kProjectTypeAny = "any";
inline constexpr std::string_view kProjectTypeSecretManager = "secret-manager";
// The one enforcement HasProjectEnforcement knows.
inline constexpr std::string_view kEnforceEncryptedSecretManagerSecretMetadata =
    "enforceEncryptedSecretManagerSecretMetadata";

struct GetProjectPermissionArgs {
  identity::ActorType Actor;
  uuid::UUID ActorID;
  std::string ProjectID;
  identity::ActorAuthMethod ActorAuthMethod;
  uuid::UUID ActorOrgID;
  // kProjectTypeAny, or the type of project the operation needs.
  std::string ActionProjectType;
};

struct ProjectPermission {
  tavrel::Ability Ability;
};

struct MembershipRole {
  std::string Role;
  std::string CustomRoleSlug;  // empty unless Role is "custom"
};

struct Membership {
  uuid::UUID ID;
  // All of the membership's roles, expired temporary ones included.
  std::vector<MembershipRole> Roles;
};

struct GetProjectPermissionResult {
  ProjectPermission Permission;
  // In the order the database returned them; empty for service tokens.
  std::vector<Membership> Memberships;
  // True only for kEnforceEncryptedSecretManagerSecretMetadata when the project
  // has that flag set.
  std::function<bool(std::string_view)> HasProjectEnforcement;

  // Whether any membership role's Role or CustomRoleSlug is `slug`.
  bool HasRole(std::string_view slug) const;
};

// The default field operators of the rule library with "$glob" added.
tavrel::FieldOps PermissionFieldOps();

struct Deps {
  pg::DB* db = nullptr;  // not owned; outlives the service
};

class Service {
 public:
  Service(logutil::Logger logger, Deps deps);

  // Application errors (errutil::Error) of the kinds BadRequest, ForbiddenError,
  // NotFound, DatabaseError and InternalServerError, each with its cause. When the
  // context carries assumed privileges of this user for this project, the
  // question is answered for the assumed actor instead.
  errutil::Result<GetProjectPermissionResult> GetProjectPermission(
      const context::Context& ctx, const GetProjectPermissionArgs& args) const;

 private:
  errutil::Result<GetProjectPermissionResult> ForMember(const context::Context& ctx,
                                                        const identity::ActorType& actor,
                                                        const uuid::UUID& actor_id,
                                                        const GetProjectPermissionArgs& args) const;
  errutil::Result<GetProjectPermissionResult> ForServiceToken(
      const context::Context& ctx, const GetProjectPermissionArgs& args) const;

  logutil::Logger logger_;
  Deps deps_;
  // Built once: every ability of this service loads with them.
  std::optional<tavrel::FieldOps> field_ops_;
};

// Binds service="permission" to the logger. Builds the built-in role lists if
// nothing has yet.
std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::permission

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_SERVICE_H_
