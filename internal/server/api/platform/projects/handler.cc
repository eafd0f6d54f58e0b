/*
 * Answers the two projects operations without touching storage: health gives a constant message,
 * and creation echoes the request's name and orgId beside a constant id.
 */
#include "internal/server/api/platform/projects/handler.h"

namespace kolvarine::projects {

std::shared_ptr<Handler> NewHandler(HandlerDeps deps) {
  deps.Logger = deps.Logger.With({{"handler", "projects"}});
  // The constructor is private and open to this friend function, so plain new is used:
  // std::make_shared could not reach it.
  return std::shared_ptr<Handler>(new Handler(std::move(deps)));
}

oapi::HandlerResult<GetProjectsHealthResponseData> Handler::GetProjectsHealth(
    const context::Context& ctx) {
  deps_.Logger.InfoContext(ctx, "health check");
  return NewGetProjectsHealthResponseData(GetHealthResponse{"projects service is healthy"});
}

oapi::HandlerResult<CreateProjectResponseData> Handler::CreateProject(
    const context::Context& ctx, const CreateProjectServiceRequestOptions& options) {
  deps_.Logger.InfoContext(ctx, "creating project", {{"name", options.Body.name}});
  return NewCreateProjectResponseData(
      CreateProjectResponse{"generated-id", options.Body.name, options.Body.orgId});
}

}  // namespace kolvarine::projects
