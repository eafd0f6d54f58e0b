/*
 * Builds the JSON error object and sends it through the writer: content type first, then status,
 * then body.
 */
#include "internal/server/error_body.h"

#include <boost/json/object.hpp>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::server {

void WriteErrorBody(ResponseWriter& w, std::string_view req_id, int status, std::string_view error,
                    std::string_view message) {
  boost::json::object body;
  // Boost.JSON objects keep insertion order, so these assignments fix the field order Encode sees.
  body["reqId"] = req_id;
  body["statusCode"] = status;
  body["error"] = error;
  body["message"] = message;
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(jsonenc::Encode(body) + "\n");
}

}  // namespace kolvarine::server
