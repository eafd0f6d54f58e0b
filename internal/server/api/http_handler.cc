/*
 * Builds the served application from the services, the config and a logger. One router is filled
 * with the routes and put at the end of the global chain. The handler, the execution lookup and
 * the frame for the server's own answers are closures over that router and the same options, so a
 * request is classified by the table that later serves it.
 */
#include "internal/server/api/http_handler.h"

#include <memory>

#include "internal/server/api/routes.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"

namespace kolvarine::api {

server::Application NewHTTPApplication(std::shared_ptr<const Services> services,
                                       const config::Config& cfg, const logutil::Logger& logger,
                                       std::chrono::steady_clock::duration timeout) {
  auto router = std::make_shared<server::Router>();
  RegisterRoutes(*router, *services, logger);

  middlewares::GlobalOptions global{
      .request_id = {.cloud = cfg.KOLVARINE_CLOUD, .region = cfg.INTERNAL_REGION},
      .cors = middlewares::BuildCORSConfig(cfg.CORS_ALLOWED_ORIGINS, cfg.CORS_ALLOWED_HEADERS,
                                           cfg.SITE_URL),
      .timeout = timeout,
  };
  server::Handler chain = server::Chain(middlewares::Global(global, logger), router->AsHandler());
  server::Application app;
  // The router's table and the services live as long as the chain.
  app.handler = [chain = std::move(chain), router, services](server::ResponseWriter& w,
                                                             server::Request& r) { chain(w, r); };
  app.execution = [router](const server::Request& r) {
    // Decided before the router is asked, so even an OPTIONS for an unregistered path gets this
    // class.
    if (r.method == "OPTIONS") return server::Execution::kNonBlocking;
    // Trimmed here too, because this lookup gets the raw path, not the one the chain has trimmed.
    return router->ExecutionOf(r.method, middlewares::WithoutTrailingSlash(r.path));
  };
  app.frame = [stages = middlewares::OwnAnswerStages(global, logger)](server::Handler answer) {
    return server::Chain(stages, std::move(answer));
  };
  return app;
}

server::Handler NewHTTPHandler(std::shared_ptr<const Services> services, const config::Config& cfg,
                               const logutil::Logger& logger,
                               std::chrono::steady_clock::duration timeout) {
  return NewHTTPApplication(std::move(services), cfg, logger, timeout).handler;
}

}  // namespace kolvarine::api
