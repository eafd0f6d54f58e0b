#ifndef KOLVARINE_INTERNAL_SERVER_API_ERRORS_H_
#define KOLVARINE_INTERNAL_SERVER_API_ERRORS_H_

#include <memory>

#include "internal/libs/logutil/logger.h"
#include "internal/server/api/oapi/oapi.h"

namespace kolvarine::api {

// The error handler of one route group, logging through `logger`.
std::shared_ptr<const oapi::OapiErrorHandler> NewErrorHandler(logutil::Logger logger);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_ERRORS_H_
