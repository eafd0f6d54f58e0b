#ifndef KOLVARINE_INTERNAL_SERVER_API_ROUTES_H_
#define KOLVARINE_INTERNAL_SERVER_API_ROUTES_H_

// Route registration: one function per product, each mounting its handlers and
// route groups on the server's router.

#include "internal/libs/logutil/logger.h"
#include "internal/server/api/services.h"
#include "internal/server/router.h"

namespace kolvarine::api {

// Under "/api/v1/platform/projects": GET "/health" without middleware (and
// non-blocking: it reads nothing), and a group
// (authentication, then the rate limit of project creation) holding POST "/".
// Without an authenticator among the services the group is left out.
void RegisterPlatformRoutes(server::Router& router, const Services& services,
                            const logutil::Logger& logger);

// The secret-read routes; nothing is mounted while the secret services are absent.
void RegisterSecretManagerRoutes(server::Router& router, const Services& services,
                                 const logutil::Logger& logger);

// Both, in that order: what the HTTP server calls once its router is made.
void RegisterRoutes(server::Router& router, const Services& services,
                    const logutil::Logger& logger);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_ROUTES_H_
