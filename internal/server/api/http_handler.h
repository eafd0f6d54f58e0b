#ifndef KOLVARINE_INTERNAL_SERVER_API_HTTP_HANDLER_H_
#define KOLVARINE_INTERNAL_SERVER_API_HTTP_HANDLER_H_

// What the HTTP listener serves: the router with every route group registered,
// behind the global chain (request id → panic recovery → security headers →
// CORS → 100 s timeout → trailing-slash removal → request log → router).

#include <chrono>

#include "internal/config/config.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/api/services.h"
#include "internal/server/http.h"

namespace kolvarine::api {

inline constexpr std::chrono::seconds kRequestTimeout{100};

// The chain, the execution class of each request (a preflight, answered by the
// CORS stage, and the router's own answers run on the I/O thread, every route in
// the class it was registered with) and the frame of the server's own answers. The handler keeps
// the services it was given alive; it is dropped only after the listener has stopped calling it.
server::Application NewHTTPApplication(
    std::shared_ptr<const Services> services, const config::Config& cfg,
    const logutil::Logger& logger, std::chrono::steady_clock::duration timeout = kRequestTimeout);

// The chain alone.
server::Handler NewHTTPHandler(std::shared_ptr<const Services> services, const config::Config& cfg,
                               const logutil::Logger& logger,
                               std::chrono::steady_clock::duration timeout = kRequestTimeout);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_HTTP_HANDLER_H_
