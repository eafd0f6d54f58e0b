/*
 * Turns a project row into a projectDetail and derives from it the type check, its error and the
 * enforcement test. ReadProject comes first, since the other functions work on its result.
 */
#include "internal/services/permission/project_row.h"

namespace kolvarine::permission::internal {

errutil::Result<std::optional<projectDetail>> ReadProject(const pg::Rows& rows) {
  if (rows.empty()) return std::nullopt;
  const pg::Row row = rows[0];
  projectDetail p;
  pg::RowReader r(row);
  // These names must match the columns and aliases of kProjectColumns, whose coalesce calls keep
  // NULL away from the plain members.
  r.Read("id", p.ID)
      .Read("name", p.Name)
      .Read("slug", p.Slug)
      .Read("orgId", p.OrgID)
      .Read("type", p.Type)
      .Read("enforce", p.EnforceEncryptedSecretManagerSecretMetadata);
  KV_RETURN_IF_ERROR(r.status());
  return p;
}

std::function<bool(std::string_view)> EnforcementOf(const projectDetail& project) {
  // Captures the flag by value, so the function may outlive the project.
  return [enforced = project.EnforceEncryptedSecretManagerSecretMetadata](std::string_view name) {
    return enforced && name == kEnforceEncryptedSecretManagerSecretMetadata;
  };
}

errutil::Error TypeMismatch(const projectDetail& project, const GetProjectPermissionArgs& args) {
  return errutil::BadRequest("The project is of type {}. Operations of type {} are not allowed.",
                             project.Type, args.ActionProjectType);
}

bool TypeAllowed(const projectDetail& project, const GetProjectPermissionArgs& args) {
  return args.ActionProjectType == kProjectTypeAny || args.ActionProjectType == project.Type;
}

}  // namespace kolvarine::permission::internal
