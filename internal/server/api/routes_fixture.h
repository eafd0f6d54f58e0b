/*
 * Lets a test drive the registered routes in memory, without a socket. A test calls Register with
 * its services and then Do for each request, which passes through the router's middleware and
 * handlers and comes back as a recorder. Log lines gather in out_ meanwhile, so an answer and its
 * logging can be checked together.
 */
#ifndef KOLVARINE_INTERNAL_SERVER_API_ROUTES_FIXTURE_H_
#define KOLVARINE_INTERNAL_SERVER_API_ROUTES_FIXTURE_H_

// For the route tests: the services with an authenticator (on a test database, or
// on none, when every token is refused), and requests straight to the router.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/api/routes.h"
#include "internal/server/api/services.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/auth/apiauth/authenticator.h"

namespace kolvarine::api {

// auth_secret must be the one the test signs its tokens with. The authenticator gets db as a bare
// pointer, so the caller keeps it alive while requests run. The other services keep their
// defaults; with no limiter set, the routes run unlimited.
inline std::shared_ptr<Services> ServicesWithAuthenticator(const logutil::Logger& logger,
                                                           pg::DB* db = nullptr,
                                                           std::string_view auth_secret = "s") {
  auto services = std::make_shared<Services>();
  auto errors = shared::NewErrorHandler(logger);
  // The HandleError callback copies errors, which keeps the error handler alive as long as the
  // authenticator holds the callback.
  services->Platform.ApiAuthenticator = apiauth::NewApiAuthenticator({
      .Logger = logger,
      .DB = db,
      .KeyStore = nullptr,
      .AuthSecret = cipher::SecretBytes(auth_secret),
      .AssumePrivilege = nullptr,
      .HandleError = [errors](server::ResponseWriter& w, const server::Request& r, int status,
                              const errutil::Err& err) { errors->HandleError(w, r, status, err); },
      .TrustProxyHeaders = false,
  });
  return services;
}

class RoutesTest : public ::testing::Test {
 protected:
  // Registers the routes of `services`.
  void Register(const Services& services) { RegisterRoutes(router_, services, logger_); }

  server::ResponseRecorder Do(std::string method, std::string path, std::string body = "",
                              std::string authorization = "") {
    server::Request r;
    // A fixed id lets tests compare whole error bodies, which carry it as reqId.
    r.ctx = requestid::WithRequestID(context::Context::Background(), "req-1");
    r.method = std::move(method);
    r.path = std::move(path);
    // Copied from r.path because path has been moved from by now. A query string would not be
    // split off here.
    r.target = r.path;
    r.body = std::move(body);
    r.remote_addr = "127.0.0.1:4000";
    // An empty argument sends no header at all, rather than an empty one, which is the case behind
    // "Missing authorization header".
    if (!authorization.empty()) r.header.Set("Authorization", authorization);
    server::ResponseRecorder w;
    router_.Serve(w, r);
    return w;
  }

  // Declared before logger_, whose initializer reads it.
  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo)};
  server::Router router_;
};

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_ROUTES_FIXTURE_H_
