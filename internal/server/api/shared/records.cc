/*
 * Turns the error records into JSON objects and lists their required fields for the validator.
 * Both error bodies start from Head, so their common keys and the order of these keys are set in
 * one place. Validate hands the record to the shared validator, which calls back into
 * DescribeFields.
 */
#include "internal/server/api/shared/records.h"

namespace kolvarine::shared {
namespace {

// Boost.JSON objects keep insertion order, so the order of these assignments is the order of keys
// on the wire.
boost::json::object Head(const std::string& req_id, int status, const std::string& error,
                         const std::string& message, const boost::json::object& details) {
  boost::json::object out;
  out["reqId"] = req_id;
  out["statusCode"] = status;
  out["error"] = error;
  out["message"] = message;
  if (!details.empty()) out["details"] = details;
  return out;
}

}  // namespace

boost::json::value FieldError::ToJSON() const {
  boost::json::object out;
  out["field"] = field;
  out["message"] = message;
  return out;
}

void FieldError::DescribeFields(validator::Fields& f) const {
  f.Text("field", "Field", field, "required").Text("message", "Message", message, "required");
}

boost::json::value Error::ToJSON() const {
  return Head(reqId, statusCode, error, message, details);
}

// statusCode is not listed, so a record with status 0 still validates.
void Error::DescribeFields(validator::Fields& f) const {
  f.Text("reqId", "ReqId", reqId, "required")
      .Text("error", "Error", error, "required")
      .Text("message", "Message", message, "required");
}

errutil::Status Error::Validate() const { return validator::Shared().Struct("Error", *this); }

boost::json::value ValidationError::ToJSON() const {
  boost::json::object out = Head(reqId, statusCode, error, message, details);
  // Added after Head has finished, which puts fieldErrors last, behind details when there are any.
  if (!fieldErrors.empty()) {
    boost::json::array items;
    for (const FieldError& e : fieldErrors) items.push_back(e.ToJSON());
    out["fieldErrors"] = std::move(items);
  }
  return out;
}

// The empty JSON name makes the validator fall back to "FieldErrors". With "omitempty" an empty
// list passes; in a filled one each item must have both its texts.
void ValidationError::DescribeFields(validator::Fields& f) const {
  f.Text("reqId", "ReqId", reqId, "required")
      .Text("error", "Error", error, "required")
      .Text("message", "Message", message, "required")
      // Items are named after the record field ("FieldErrors[0]"), not the JSON key.
      .List("", "FieldErrors", fieldErrors, "omitempty");
}

errutil::Status ValidationError::Validate() const {
  return validator::Shared().Struct("ValidationError", *this);
}

}  // namespace kolvarine::shared
