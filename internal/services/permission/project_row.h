#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROW_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROW_H_

// The project row that both resolution paths read, and the checks made on it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/database/pg/rows.h"
#include "internal/libs/errutil/error.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/permission/service.h"

namespace kolvarine::permission::internal {

struct projectDetail {
  std::string ID;
  std::string Name;
  std::string Slug;
  uuid::UUID OrgID;
  std::string Type;  // empty when NULL
  bool EnforceEncryptedSecretManagerSecretMetadata = false;
};

// The columns ReadProject reads, for a SELECT of projects.
inline constexpr std::string_view kProjectColumns =
    R"(id, name, coalesce(slug, '') AS slug, "orgId", coalesce(type, '') AS type,)"
    R"( coalesce("enforceEncryptedSecretManagerSecretMetadata", false) AS enforce)";

// The first row, or none when there is none.
errutil::Result<std::optional<projectDetail>> ReadProject(const pg::Rows& rows);

std::function<bool(std::string_view)> EnforcementOf(const projectDetail& project);

// Whether the operation's project type allows this project.
bool TypeAllowed(const projectDetail& project, const GetProjectPermissionArgs& args);
// The 400 of a refused type, without its cause.
errutil::Error TypeMismatch(const projectDetail& project, const GetProjectPermissionArgs& args);

}  // namespace kolvarine::permission::internal

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROW_H_
