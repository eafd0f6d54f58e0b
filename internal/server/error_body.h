#ifndef KOLVARINE_INTERNAL_SERVER_ERROR_BODY_H_
#define KOLVARINE_INTERNAL_SERVER_ERROR_BODY_H_

// The fixed JSON answer of the server's own errors and of the global stages:
//   {"reqId":"...","statusCode":504,"error":"GatewayTimeoutError","message":"..."}
// followed by a newline, with <, > and & escaped like every JSON body.

#include <string_view>

#include "internal/server/http.h"

namespace kolvarine::server {

// Sets "Content-Type" "application/json", writes `status` and the body.
void WriteErrorBody(ResponseWriter& w, std::string_view req_id, int status, std::string_view error,
                    std::string_view message);

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_ERROR_BODY_H_
