#include "internal/server/api/platform/projects/adapter.h"

#include <fmt/format.h>

namespace kolvarine::projects {

namespace {

constexpr std::string_view kGetProjectsHealth = "GetProjectsHealth";
constexpr std::string_view kCreateProject = "CreateProject";

// The status of a handler's failure: the one it asked for, else 500; 400 when the
// error is the operation's error-response record.
template <typename Data>
int FailureStatus(const HandlerFailure<Data>& failure) {
  if (failure.err.template As<ErrorResponse>() != nullptr) return 400;
  if (failure.data && failure.data->status != 0) return failure.data->status;
  return 500;
}

// Validates the answer, then writes headers, status and body.
template <typename Body>
void WriteAnswer(const oapi::OapiErrorHandler& errors, server::ResponseWriter& w,
                 const server::Request& r, std::string_view operation,
                 const ResponseData<Body>& data, int default_status) {
  if (data.body) {
    auto failures = data.body->Validate();
    if (!failures.empty()) {
      errors.HandleError(w, r, 500,
                         oapi::NewHandlerError(
                             oapi::OapiErrorKind::kValidation, std::string(operation),
                             "response validation failed: " + FormatFieldFailures("", failures)));
      return;
    }
  }
  for (const auto& [name, value] : data.headers) w.header().Add(name, value);
  int status = data.status != 0 ? data.status : default_status;
  oapi::WriteJSON(w, status, data.body ? data.body->ToJSON() : boost::json::value(nullptr));
}

}  // namespace

std::string FormatFieldFailures(std::string_view prefix,
                                const std::vector<FieldFailure>& failures) {
  std::string out;
  for (const auto& f : failures) {
    if (!out.empty()) out += '\n';
    out += fmt::format("{}{} {}", prefix, f.field, f.Message());
  }
  return out;
}

std::shared_ptr<HTTPAdapter> NewHTTPAdapter(
    std::shared_ptr<ServiceInterface> svc,
    std::shared_ptr<const oapi::OapiErrorHandler> err_handler) {
  return std::make_shared<HTTPAdapter>(std::move(svc), std::move(err_handler));
}

void HTTPAdapter::GetProjectsHealth(server::ResponseWriter& w, server::Request& r) const {
  auto result = svc_->GetProjectsHealth(r.ctx);
  if (!result) {
    err_handler_->HandleError(w, r, FailureStatus(result.error()), result.error().err);
    return;
  }
  WriteAnswer(*err_handler_, w, r, kGetProjectsHealth, *result, 200);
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
  auto failures = body->Validate();
  if (!failures.empty()) {
    err_handler_->HandleError(
        w, r, 400,
        oapi::NewHandlerError(oapi::OapiErrorKind::kValidation, std::string(kCreateProject),
                              FormatFieldFailures("Body.", failures)));
    return;
  }
  CreateProjectServiceRequestOptions options{std::move(*body), &r};
  auto result = svc_->CreateProject(r.ctx, options);
  if (!result) {
    err_handler_->HandleError(w, r, FailureStatus(result.error()), result.error().err);
    return;
  }
  WriteAnswer(*err_handler_, w, r, kCreateProject, *result, 201);
}

}  // namespace kolvarine::projects
