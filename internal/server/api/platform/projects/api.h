#ifndef KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_
#define KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_

// The records and the service interface of the platform projects routes:
// GET /api/v1/platform/projects/health and POST /api/v1/platform/projects.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/server/api/oapi/answer.h"
#include "internal/server/api/validator/validator.h"
#include "internal/server/http.h"

namespace kolvarine::projects {

struct GetHealthResponse {
  std::string message;  // required

  boost::json::value ToJSON() const;
  // The same JSON as ToJSON, written straight into `out`.
  void AppendJSON(std::string& out) const;
  void DescribeFields(validator::Fields& f) const;
  // The first failed rule of each field, in field order; empty when valid.
  std::vector<oapi::FieldFailure> Validate() const;
};

struct CreateProjectRequest {
  std::string name;   // required, min=1
  std::string orgId;  // required

  void DescribeFields(validator::Fields& f) const;
  std::vector<oapi::FieldFailure> Validate() const;
};

// Reads the request body; keys other than name and orgId are ignored.
errutil::Result<CreateProjectRequest> DecodeCreateProjectRequest(std::string_view body);

struct CreateProjectResponse {
  std::string id;     // required
  std::string name;   // required
  std::string orgId;  // required

  boost::json::value ToJSON() const;
  void AppendJSON(std::string& out) const;
  void DescribeFields(validator::Fields& f) const;
  std::vector<oapi::FieldFailure> Validate() const;
};

struct CreateProjectServiceRequestOptions {
  CreateProjectRequest Body;
  const server::Request* RawRequest = nullptr;
};

using GetProjectsHealthResponseData = oapi::ResponseData<GetHealthResponse>;
using CreateProjectResponseData = oapi::ResponseData<CreateProjectResponse>;

inline GetProjectsHealthResponseData NewGetProjectsHealthResponseData(GetHealthResponse body) {
  return GetProjectsHealthResponseData{std::move(body), {}, 0};
}
inline CreateProjectResponseData NewCreateProjectResponseData(CreateProjectResponse body) {
  return CreateProjectResponseData{std::move(body), {}, 0};
}

// The operations' error-response records (see oapi::ErrorResponse).
using GetProjectsHealthErrorResponse = oapi::ErrorResponse;
using CreateProjectErrorResponse = oapi::ErrorResponse;

class ServiceInterface {
 public:
  virtual ~ServiceInterface() = default;
  virtual oapi::HandlerResult<CreateProjectResponseData> CreateProject(
      const context::Context& ctx, const CreateProjectServiceRequestOptions& options) = 0;
  virtual oapi::HandlerResult<GetProjectsHealthResponseData> GetProjectsHealth(
      const context::Context& ctx) = 0;
};

}  // namespace kolvarine::projects

#endif  // KOLVARINE_INTERNAL_SERVER_API_PLATFORM_PROJECTS_API_H_
