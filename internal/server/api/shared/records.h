#ifndef KOLVARINE_INTERNAL_SERVER_API_SHARED_RECORDS_H_
#define KOLVARINE_INTERNAL_SERVER_API_SHARED_RECORDS_H_

// The JSON error bodies every route answers with.

#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/server/api/validator/validator.h"

namespace kolvarine::shared {

// One field of a failed validation.
struct FieldError {
  std::string field;    // required
  std::string message;  // required

  boost::json::value ToJSON() const;
  void DescribeFields(validator::Fields& f) const;
};

// Keys in order: reqId, statusCode, error, message, details (left out when empty).
struct Error {
  std::string reqId;  // required
  int statusCode = 0;
  std::string error;    // required
  std::string message;  // required
  boost::json::object details;

  boost::json::value ToJSON() const;
  void DescribeFields(validator::Fields& f) const;
  // The failed required fields, as a validator::ValidationErrors error.
  errutil::Status Validate() const;
};

// The keys of Error, then fieldErrors (left out when empty).
struct ValidationError {
  std::string reqId;  // required
  int statusCode = 0;
  std::string error;    // required
  std::string message;  // required
  boost::json::object details;
  std::vector<FieldError> fieldErrors;

  boost::json::value ToJSON() const;
  void DescribeFields(validator::Fields& f) const;
  // As Error::Validate; a failed item is named "FieldErrors[<index>]".
  errutil::Status Validate() const;
};

}  // namespace kolvarine::shared

#endif  // KOLVARINE_INTERNAL_SERVER_API_SHARED_RECORDS_H_
