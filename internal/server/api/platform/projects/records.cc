/*
 * Turns the projects records to and from JSON and checks them against their field rules.
 * DecodeCreateProjectRequest settles the types in a body and leaves presence and length to
 * Validate. A response has two writers, ToJSON and AppendJSON, which must give the same keys in
 * the same order.
 */
#include <boost/json/object.hpp>

#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/server/api/oapi/oapi.h"
#include "internal/server/api/platform/projects/api.h"

namespace kolvarine::projects {

boost::json::value GetHealthResponse::ToJSON() const {
  return boost::json::object{{"message", message}};
}

void GetHealthResponse::AppendJSON(std::string& out) const {
  // Key and braces are literals, so just the value goes through the escaping call. A key added to
  // ToJSON has to be added here by hand as well.
  out += "{\"message\":";
  jsonenc::AppendString(out, message);
  out += '}';
}

void GetHealthResponse::DescribeFields(validator::Fields& f) const {
  f.Text("message", "Message", message, "required");
}

std::vector<oapi::FieldFailure> GetHealthResponse::Validate() const {
  return validator::Shared().Failures("GetHealthResponse", *this);
}

void CreateProjectRequest::DescribeFields(validator::Fields& f) const {
  // An empty name breaks both of its rules, but the first failed one is reported: the route tests
  // expect the single message "name is required".
  f.Text("name", "Name", name, "required,min=1").Text("orgId", "OrgId", orgId, "required");
}

std::vector<oapi::FieldFailure> CreateProjectRequest::Validate() const {
  return validator::Shared().Failures("CreateProjectRequest", *this);
}

errutil::Result<CreateProjectRequest> DecodeCreateProjectRequest(std::string_view body) {
  KV_ASSIGN_OR_RETURN(auto object, oapi::DecodeObject(body));
  CreateProjectRequest request;
  // The first failure returns, so a body with two wrong types reports name. A missing key is no
  // failure here: the string stays empty and Validate reports it as required.
  KV_RETURN_IF_ERROR(oapi::ReadString(object, "name", request.name));
  KV_RETURN_IF_ERROR(oapi::ReadString(object, "orgId", request.orgId));
  return request;
}

boost::json::value CreateProjectResponse::ToJSON() const {
  boost::json::object out;
  out["id"] = id;
  out["name"] = name;
  out["orgId"] = orgId;
  return out;
}

void CreateProjectResponse::AppendJSON(std::string& out) const {
  out += "{\"id\":";
  jsonenc::AppendString(out, id);
  out += ",\"name\":";
  jsonenc::AppendString(out, name);
  out += ",\"orgId\":";
  jsonenc::AppendString(out, orgId);
  out += '}';
}

void CreateProjectResponse::DescribeFields(validator::Fields& f) const {
  f.Text("id", "Id", id, "required")
      .Text("name", "Name", name, "required")
      .Text("orgId", "OrgId", orgId, "required");
}

std::vector<oapi::FieldFailure> CreateProjectResponse::Validate() const {
  return validator::Shared().Failures("CreateProjectResponse", *this);
}

}  // namespace kolvarine::projects
