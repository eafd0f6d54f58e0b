#ifndef KOLVARINE_INTERNAL_SERVER_API_SHARED_ERROR_HANDLER_H_
#define KOLVARINE_INTERNAL_SERVER_API_SHARED_ERROR_HANDLER_H_

// Turns any error of a route into a JSON error body and one log line:
//
//   - an application error (errutil::Error, anywhere in the chain) by its own kind
//     and status (500 when it has none); from 500 on the message shown is
//     "Something went wrong" and the real one is only logged;
//   - a validator::ValidationErrors list as 400 "ValidationFailure" with its fields;
//   - any other error given with a 4xx status as "BadRequestError" with its text
//     less every "Query.", "Path." and "Body.";
//   - anything else as 500 "InternalServerError".
//
// Bodies are compact JSON with <, > and & escaped, followed by a newline. Lines go
// through the handler's logger with the request's context.

#include <memory>

#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/api/oapi/oapi.h"
#include "internal/server/http.h"

namespace kolvarine::shared {

class ErrorHandler final : public oapi::OapiErrorHandler {
 public:
  explicit ErrorHandler(logutil::Logger logger) : logger_(std::move(logger)) {}

  // Never fails; a failure to write the body is not reported.
  void HandleError(server::ResponseWriter& w, const server::Request& r, int status,
                   const errutil::Err& err) const override;

 private:
  logutil::Logger logger_;
};

inline std::shared_ptr<const ErrorHandler> NewErrorHandler(logutil::Logger logger) {
  return std::make_shared<const ErrorHandler>(std::move(logger));
}

}  // namespace kolvarine::shared

#endif  // KOLVARINE_INTERNAL_SERVER_API_SHARED_ERROR_HANDLER_H_
