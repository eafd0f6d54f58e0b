#ifndef KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_HANDLER_H_
#define KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_HANDLER_H_

#include <memory>

#include "internal/libs/logutil/logger.h"
#include "internal/server/api/platform/projects/api.h"

namespace kolvarine::projects {

// Project permission resolution, as the projects routes will use it. The
// placeholder create route checks nothing yet, so nothing is called.
class PermissionService {
 public:
  virtual ~PermissionService() = default;
};

struct HandlerDeps {
  logutil::Logger Logger;
  std::shared_ptr<PermissionService> Permission;
};

// The hand-written side of the projects routes. Creating a project is a
// placeholder: it stores nothing and answers with a fixed id.
class Handler final : public ServiceInterface {
 public:
  oapi::HandlerResult<CreateProjectResponseData> CreateProject(
      const context::Context& ctx, const CreateProjectServiceRequestOptions& options) override;
  oapi::HandlerResult<GetProjectsHealthResponseData> GetProjectsHealth(
      const context::Context& ctx) override;

 private:
  friend std::shared_ptr<Handler> NewHandler(HandlerDeps deps);
  explicit Handler(HandlerDeps deps) : deps_(std::move(deps)) {}
  HandlerDeps deps_;
};

// Binds handler="projects" to the route group's logger.
std::shared_ptr<Handler> NewHandler(HandlerDeps deps);

}  // namespace kolvarine::projects

#endif  // KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_HANDLER_H_
