/*
 * Builds the handlers and adapters of the platform and secret-manager products and mounts them on
 * the router. Each product binds its name to a logger that goes to both its handler and its error
 * handler, so the lines of both carry the same product field. Routes that need a token sit in a
 * group that authenticates first and applies the rate limit second. What the services lack decides
 * what is mounted: without an authenticator there are no token routes, and without a limiter they
 * run unlimited.
 */
#include "internal/server/api/routes.h"

#include "internal/ee/services/ratelimit/service.h"
#include "internal/server/api/platform/projects/adapter.h"
#include "internal/server/api/platform/projects/handler.h"
#include "internal/server/api/secretmanager/secret/adapter.h"
#include "internal/server/api/secretmanager_services.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/auth/apiauth/authenticator.h"

namespace kolvarine::api {

namespace {

// Stands for the rate limit of a route group when the wiring built no limiter.
server::Middleware PassThrough() {
  return [](server::Handler next) { return next; };
}

// Every token kind: user sessions, machine identities and service tokens.
server::Middleware RequireAuth(const apiauth::ApiAuthenticator& auth) {
  using apiauth::AuthMode;
  return auth.RequireAuth({apiauth::WithAuthModes(
      {AuthMode::kUserJWT, AuthMode::kIdentityAccessToken, AuthMode::kServiceToken})});
}

// The rate limit of a route group with `preset`'s ceiling.
server::Middleware RateLimit(const Services& services, ratelimit::Preset preset) {
  // The limiter is looked up while routes are being registered, so it must be in the services by
  // then; one set later does not reach these groups.
  if (services.Platform.RateLimit == nullptr) return PassThrough();
  return services.Platform.RateLimit->Middleware(preset);
}

}  // namespace

void RegisterPlatformRoutes(server::Router& router, const Services& services,
                            const logutil::Logger& logger) {
  logutil::Logger platform = logger.With({{"product", "platform"}});
  auto handler = projects::NewHandler({platform, nullptr});
  auto adapter = projects::NewHTTPAdapter(handler, shared::NewErrorHandler(platform));

  // The registration callbacks borrow this function's locals by reference and so must run before
  // it returns. The request lambdas outlive it, which is why they copy adapter.
  router.Route("/api/v1/platform/projects", [&](server::Router& r) {
    r.Get(
        "/health",
        [adapter](server::ResponseWriter& w, server::Request& req) {
          adapter->GetProjectsHealth(w, req);
        },
        server::Execution::kNonBlocking);
    const auto& auth = services.Platform.ApiAuthenticator;
    // Health is already mounted, so returning here leaves it served while a POST to the prefix
    // gets 404.
    if (auth == nullptr) return;
    r.Group([&](server::Router& g) {
      // Authentication (all three token kinds), then the project-creation rate limit.
      g.Use(RequireAuth(*auth));
      // Placed after authentication, so a call refused with 401 takes nothing from the client's
      // count.
      g.Use(RateLimit(services, ratelimit::kProjectCreation));
      // "/" stands for the prefix itself: clients post to /api/v1/platform/projects.
      g.Post("/", [adapter](server::ResponseWriter& w, server::Request& req) {
        adapter->CreateProject(w, req);
      });
    });
  });
}

void RegisterSecretManagerRoutes(server::Router& router, const Services& services,
                                 const logutil::Logger& logger) {
  logutil::Logger secretmanager = logger.With({{"product", "secretmanager"}});
  auto deps = NewSecretHandlerDeps(services, secretmanager);
  const auto& auth = services.Platform.ApiAuthenticator;
  // Has to come before *deps is taken below; an empty deps or a missing authenticator mounts none
  // of the secret reads.
  if (!deps || auth == nullptr) return;
  auto adapter = secretapi::NewHTTPAdapter(secretapi::NewHandler(std::move(*deps)),
                                           shared::NewErrorHandler(secretmanager));
  using Route = void (secretapi::HTTPAdapter::*)(server::ResponseWriter&, server::Request&) const;
  // Wraps a member function of the adapter as a request handler. The adapter and the member
  // pointer are both copied in, so the closure stays valid after registration ends.
  auto serve = [adapter](Route route) {
    return [adapter, route](server::ResponseWriter& w, server::Request& req) {
      ((*adapter).*route)(w, req);
    };
  };
  // Every route reads PostgreSQL: all run on the handler pool (kBlocking).
  router.Group([&](server::Router& g) {
    // Authentication (all three token kinds), then the secret-read rate limit.
    g.Use(RequireAuth(*auth));
    g.Use(RateLimit(services, ratelimit::kSecretReads));
    g.Get("/api/v4/secrets", serve(&secretapi::HTTPAdapter::ListSecretsV4));
    g.Get("/api/v4/secrets/{secretName}", serve(&secretapi::HTTPAdapter::GetSecretByNameV4));
    g.Get("/api/v3/secrets/raw", serve(&secretapi::HTTPAdapter::ListSecretsRawV3));
    g.Get("/api/v3/secrets/raw/{secretName}", serve(&secretapi::HTTPAdapter::GetSecretByNameRawV3));
  });
}

void RegisterRoutes(server::Router& router, const Services& services,
                    const logutil::Logger& logger) {
  RegisterPlatformRoutes(router, services, logger);
  RegisterSecretManagerRoutes(router, services, logger);
}

}  // namespace kolvarine::api
