#include <boost/json/object.hpp>

#include "internal/server/api/oapi/oapi.h"
#include "internal/server/api/platform/projects/api.h"

namespace kolvarine::projects {

namespace {

// The rules of a text field, checked in order; the first failure is the field's.
void CheckText(std::vector<FieldFailure>& out, std::string_view field, const std::string& value,
               size_t min_length = 0) {
  if (value.empty()) {
    out.push_back({std::string(field), "required", ""});
    return;
  }
  // Lengths count characters, not bytes: UTF-8 continuation bytes are skipped.
  size_t length = 0;
  for (unsigned char c : value) length += (c & 0xC0) != 0x80;
  if (length < min_length) out.push_back({std::string(field), "min", std::to_string(min_length)});
}

}  // namespace

boost::json::value GetHealthResponse::ToJSON() const {
  return boost::json::object{{"message", message}};
}

std::vector<FieldFailure> GetHealthResponse::Validate() const {
  std::vector<FieldFailure> out;
  CheckText(out, "message", message);
  return out;
}

std::vector<FieldFailure> CreateProjectRequest::Validate() const {
  std::vector<FieldFailure> out;
  CheckText(out, "name", name, 1);
  CheckText(out, "orgId", orgId);
  return out;
}

errutil::Result<CreateProjectRequest> DecodeCreateProjectRequest(std::string_view body) {
  auto object = oapi::DecodeObject(body);
  if (!object) return std::unexpected(object.error());
  CreateProjectRequest request;
  KV_RETURN_IF_ERROR(oapi::ReadString(*object, "name", request.name));
  KV_RETURN_IF_ERROR(oapi::ReadString(*object, "orgId", request.orgId));
  return request;
}

boost::json::value CreateProjectResponse::ToJSON() const {
  boost::json::object out;
  out["id"] = id;
  out["name"] = name;
  out["orgId"] = orgId;
  return out;
}

std::vector<FieldFailure> CreateProjectResponse::Validate() const {
  std::vector<FieldFailure> out;
  CheckText(out, "id", id);
  CheckText(out, "name", name);
  CheckText(out, "orgId", orgId);
  return out;
}

}  // namespace kolvarine::projects
