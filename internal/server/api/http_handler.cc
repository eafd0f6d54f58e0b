#include "internal/server/api/http_handler.h"

#include <memory>

#include "internal/server/api/routes.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"

namespace kolvarine::api {

server::Handler NewHTTPHandler(std::shared_ptr<const Services> services, const config::Config& cfg,
                               const logutil::Logger& logger,
                               std::chrono::steady_clock::duration timeout) {
  auto router = std::make_shared<server::Router>();
  RegisterRoutes(*router, *services, logger);

  server::Handler chain = server::Chain(
      middlewares::Global(
          {
              .request_id = {.cloud = cfg.KOLVARINE_CLOUD, .region = cfg.INTERNAL_REGION},
              .cors = middlewares::BuildCORSConfig(cfg.CORS_ALLOWED_ORIGINS,
                                                   cfg.CORS_ALLOWED_HEADERS, cfg.SITE_URL),
              .timeout = timeout,
          },
          logger),
      router->AsHandler());
  // The router's table and the services live as long as the chain.
  return [chain = std::move(chain), router, services](server::ResponseWriter& w,
                                                      server::Request& r) { chain(w, r); };
}

}  // namespace kolvarine::api
