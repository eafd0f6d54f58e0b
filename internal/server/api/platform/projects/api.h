#ifndef KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_
#define KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_

// The records and the service interface of the platform projects routes:
// GET /api/v1/platform/projects/health and POST /api/v1/platform/projects.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/server/api/validator/validator.h"
#include "internal/server/http.h"

namespace kolvarine::projects {

// One rule a field of a record failed, as the shared field validator reports it.
using FieldFailure = validator::FieldError;

struct GetHealthResponse {
  std::string message;  // required

  boost::json::value ToJSON() const;
  void DescribeFields(validator::Fields& f) const;
  // The first failed rule of each field, in field order; empty when valid.
  std::vector<FieldFailure> Validate() const;
};

struct CreateProjectRequest {
  std::string name;   // required, min=1
  std::string orgId;  // required

  void DescribeFields(validator::Fields& f) const;
  std::vector<FieldFailure> Validate() const;
};

// Reads the request body; keys other than name and orgId are ignored.
errutil::Result<CreateProjectRequest> DecodeCreateProjectRequest(std::string_view body);

struct CreateProjectResponse {
  std::string id;     // required
  std::string name;   // required
  std::string orgId;  // required

  boost::json::value ToJSON() const;
  void DescribeFields(validator::Fields& f) const;
  std::vector<FieldFailure> Validate() const;
};

struct CreateProjectServiceRequestOptions {
  CreateProjectRequest Body;
  const server::Request* RawRequest = nullptr;
};

// What a handler answers: a body (may be absent), extra headers, and a status
// (0 meaning the route's default).
template <typename Body>
struct ResponseData {
  std::optional<Body> body;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;

  ResponseData& WithHeaders(std::vector<std::pair<std::string, std::string>> h) {
    headers = std::move(h);
    return *this;
  }
  ResponseData& WithStatus(int s) {
    status = s;
    return *this;
  }
};

using GetProjectsHealthResponseData = ResponseData<GetHealthResponse>;
using CreateProjectResponseData = ResponseData<CreateProjectResponse>;

inline GetProjectsHealthResponseData NewGetProjectsHealthResponseData(GetHealthResponse body) {
  return GetProjectsHealthResponseData{std::move(body), {}, 0};
}
inline CreateProjectResponseData NewCreateProjectResponseData(CreateProjectResponse body) {
  return CreateProjectResponseData{std::move(body), {}, 0};
}

// A handler's failure: the error, and the response data when one came back (its
// status then chooses the answer's status).
template <typename Data>
struct HandlerFailure {
  errutil::Err err;
  std::optional<Data> data;
};

template <typename Data>
using HandlerResult = std::expected<Data, HandlerFailure<Data>>;

// The error-response record of an operation. No handler returns it; when one does
// (or an error wraps it) the adapter answers 400.
class ErrorResponse final : public errutil::ErrorBase {
 public:
  std::string Text() const override { return "unmapped client error"; }
};
using GetProjectsHealthErrorResponse = ErrorResponse;
using CreateProjectErrorResponse = ErrorResponse;

class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  virtual HandlerResult<CreateProjectResponseData> CreateProject(
      const context::Context& ctx, const CreateProjectServiceRequestOptions& options) = 0;
  virtual HandlerResult<GetProjectsHealthResponseData> GetProjectsHealth(
      const context::Context& ctx) = 0;
};

}  // namespace kolvarine::projects

#endif  // KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_
