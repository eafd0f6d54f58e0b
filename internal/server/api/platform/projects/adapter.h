#ifndef KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_ADAPTER_H_
#define KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_ADAPTER_H_

// The HTTP side of the projects routes: binds and validates a request, calls the
// handler, validates and writes its answer. Every failure goes to the error handler
// with the status chosen here.

#include <memory>

#include "internal/server/api/oapi/oapi.h"
#include "internal/server/api/platform/projects/api.h"
#include "internal/server/http.h"

namespace kolvarine::projects {

class HTTPAdapter {
 public:
  HTTPAdapter(std::shared_ptr<ServiceInterface> svc,
              std::shared_ptr<const oapi::OapiErrorHandler> err_handler)
      : svc_(std::move(svc)), err_handler_(std::move(err_handler)) {}

  // GET /api/v1/platform/projects/health
  void GetProjectsHealth(server::ResponseWriter& w, server::Request& r) const;
  // POST /api/v1/platform/projects
  void CreateProject(server::ResponseWriter& w, server::Request& r) const;

 private:
  std::shared_ptr<ServiceInterface> svc_;
  std::shared_ptr<const oapi::OapiErrorHandler> err_handler_;
};

std::shared_ptr<HTTPAdapter> NewHTTPAdapter(
    std::shared_ptr<ServiceInterface> svc,
    std::shared_ptr<const oapi::OapiErrorHandler> err_handler);

}  // namespace kolvarine::projects

#endif  // KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_ADAPTER_H_
