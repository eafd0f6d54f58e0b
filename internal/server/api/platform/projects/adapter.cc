/*
 * Turns projects requests into service calls. A create request is decoded, then validated, and the
 * first step that fails answers 400 and ends the request before the service is called. What the
 * service returns, value or failure, goes through WriteResult, with 200 or 201 as the default
 * status.
 */
#include "internal/server/api/platform/projects/adapter.h"

#include "internal/server/api/oapi/answer.h"

namespace kolvarine::projects {

namespace {

constexpr std::string_view kGetProjectsHealth = "GetProjectsHealth";
constexpr std::string_view kCreateProject = "CreateProject";

}  // namespace

std::shared_ptr<HTTPAdapter> NewHTTPAdapter(
    std::shared_ptr<ServiceInterface> svc,
    std::shared_ptr<const oapi::OapiErrorHandler> err_handler) {
  return std::make_shared<HTTPAdapter>(std::move(svc), std::move(err_handler));
}

void HTTPAdapter::GetProjectsHealth(server::ResponseWriter& w, server::Request& r) const {
  oapi::WriteResult(*err_handler_, w, r, kGetProjectsHealth, svc_->GetProjectsHealth(r.ctx), 200);
}

void HTTPAdapter::CreateProject(server::ResponseWriter& w, server::Request& r) const {
  auto body = DecodeCreateProjectRequest(r.body);
  if (!body) {
    err_handler_->HandleError(
        w, r, 400,
        oapi::NewHandlerError(oapi::OapiErrorKind::kBodyDecode, std::string(kCreateProject),
                              body.error().Text()));
    return;
  }
  // A missing or null name passes decoding and is caught here, as "Body.name is required".
  auto failures = body->Validate();
  if (!failures.empty()) {
    err_handler_->HandleError(
        w, r, 400,
        oapi::NewHandlerError(oapi::OapiErrorKind::kValidation, std::string(kCreateProject),
                              oapi::FormatFieldFailures("Body.", failures)));
    return;
  }
  // The options take over the decoded body but only point at the request, so they must not outlive
  // this call.
  CreateProjectServiceRequestOptions options{std::move(*body), &r};
  oapi::WriteResult(*err_handler_, w, r, kCreateProject, svc_->CreateProject(r.ctx, options), 201);
}

}  // namespace kolvarine::projects
