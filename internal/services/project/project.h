#ifndef KOLVARINE_INTERNAL_SERVICES_PROJECT_PROJECT_H_
#define KOLVARINE_INTERNAL_SERVICES_PROJECT_PROJECT_H_

// The project service: one project row, by id or by slug within an organisation,
// and the project id that a request names by either. Nothing is cached: every call
// reads a read replica. Safe to call from any thread.
//
//   auto projects = project::NewService(ctx, logger, {.DB = db});
//   auto id = projects->ResolveProjectID(ctx, identity.OrgID, workspace_id, slug);
//   if (!id) return Fail(id.error());  // an application error, ready to answer

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::project {

struct Project {
  std::string ID;  // as stored
  std::string Name;
  std::string Slug;
  uuid::UUID OrgID;
  std::string Type;  // "" when the column is NULL
};

struct Deps {
  pg::DB* DB = nullptr;  // not owned; outlives the service
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps);

  // The project with this id; none (and no error) when there is no such row.
  // Query failures are returned unchanged.
  errutil::Result<std::optional<Project>> GetByID(const context::Context& ctx,
                                                  std::string_view id) const;
  // The project with this slug in the organisation (exact, case-sensitive match).
  errutil::Result<std::optional<Project>> GetBySlug(const context::Context& ctx,
                                                    const uuid::UUID& org_id,
                                                    std::string_view slug) const;

  // A non-empty id as it is, unread; else the id of the project with that slug in
  // the organisation. Failures are application errors: "BadRequest" when neither
  // is given, "NotFound" for an unknown slug, "DatabaseError" when the look-up
  // fails.
  errutil::Result<std::string> ResolveProjectID(const context::Context& ctx,
                                                const uuid::UUID& org_id,
                                                const std::optional<std::string>& id,
                                                const std::optional<std::string>& slug) const;

 private:
  logutil::Logger logger_;
  pg::DB* db_;
};

std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::project

#endif  // KOLVARINE_INTERNAL_SERVICES_PROJECT_PROJECT_H_
