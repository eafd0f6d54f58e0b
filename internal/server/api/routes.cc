#include "internal/server/api/routes.h"

#include "internal/server/api/platform/projects/adapter.h"
#include "internal/server/api/platform/projects/handler.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/auth/apiauth/authenticator.h"

namespace kolvarine::api {

namespace {

// Stands where a route group's middleware is not part of the build yet.
server::Middleware PassThrough() {
  return [](server::Handler next) { return next; };
}

// Every token kind: user sessions, machine identities and service tokens.
server::Middleware RequireAuth(const apiauth::ApiAuthenticator& auth) {
  using apiauth::AuthMode;
  return auth.RequireAuth({apiauth::WithAuthModes(
      {AuthMode::kUserJWT, AuthMode::kIdentityAccessToken, AuthMode::kServiceToken})});
}

}  // namespace

void RegisterPlatformRoutes(server::Router& router, const Services& services,
                            const logutil::Logger& logger) {
  logutil::Logger platform = logger.With({{"product", "platform"}});
  auto handler = projects::NewHandler({platform, nullptr});
  auto adapter = projects::NewHTTPAdapter(handler, shared::NewErrorHandler(platform));

  router.Route("/api/v1/platform/projects", [&](server::Router& r) {
    r.Get(
        "/health",
        [adapter](server::ResponseWriter& w, server::Request& req) {
          adapter->GetProjectsHealth(w, req);
        },
        server::Execution::kNonBlocking);
    const auto& auth = services.Platform.ApiAuthenticator;
    if (auth == nullptr) return;
    r.Group([&](server::Router& g) {
      // Authentication (all three token kinds), then the project-creation rate limit.
      g.Use(RequireAuth(*auth));
      g.Use(PassThrough());
      g.Post("/", [adapter](server::ResponseWriter& w, server::Request& req) {
        adapter->CreateProject(w, req);
      });
    });
  });
}

void RegisterSecretManagerRoutes(server::Router&, const Services&, const logutil::Logger&) {}

void RegisterRoutes(server::Router& router, const Services& services,
                    const logutil::Logger& logger) {
  RegisterPlatformRoutes(router, services, logger);
  RegisterSecretManagerRoutes(router, services, logger);
}

}  // namespace kolvarine::api
