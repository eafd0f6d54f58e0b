/*
 * Drives the assembled application in memory: requests go straight into the handler, and a
 * recorder and a memory log show what came out. The tests check that the chain wraps both found
 * and unknown paths, and that the execution class agrees with the route a path ends up at, with or
 * without a trailing slash.
 */
#include "internal/server/api/http_handler.h"

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/routes_fixture.h"

namespace kolvarine::api {
namespace {

// The routes behind the global chain: the chain's headers and log line come with
// every answer, and a trailing slash still reaches the route.
TEST(HTTPHandlerTest, RoutesSitBehindTheGlobalChain) {
  // Held by the test as well as by the logger, so the lines can be read back after the requests.
  auto out = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(out, logutil::Level::kInfo));
  config::Config cfg;
  // A default-constructed Services is enough here: the health route answers without any service
  // set.
  server::Handler handler = NewHTTPHandler(std::make_shared<Services>(), cfg, logger);

  for (std::string path :
       {"/api/v1/platform/projects/health", "/api/v1/platform/projects/health/"}) {
    server::Request r;
    r.method = "GET";
    r.path = path;
    r.target = path;
    // A given id has to come back unchanged; the next test sends none.
    r.header.Set("X-Request-Id", "abc");
    server::ResponseRecorder w;
    handler(w, r);
    EXPECT_EQ(w.status(), 200) << path;
    EXPECT_EQ(w.body(), "{\"message\":\"projects service is healthy\"}\n") << path;
    EXPECT_EQ(w.header().Get("X-Request-Id"), "abc");
    EXPECT_EQ(w.header().Get("X-Frame-Options"), "SAMEORIGIN");
  }
  int completed = 0;
  for (const auto& line : out->Lines()) {
    if (line.find(R"("msg":"request completed")") == std::string::npos) continue;
    ++completed;
    // Both lines must show the path without its slash, which holds only while the slash is removed
    // ahead of the request log.
    EXPECT_NE(line.find(R"("path":"/api/v1/platform/projects/health")"), std::string::npos) << line;
  }
  EXPECT_EQ(completed, 2);
}

TEST(HTTPHandlerTest, UnknownPathIsTheRoutersNotFound) {
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo));
  server::Handler handler = NewHTTPHandler(std::make_shared<Services>(), config::Config{}, logger);
  server::Request r;
  r.method = "GET";
  r.path = "/nope";
  r.target = "/nope";
  server::ResponseRecorder w;
  handler(w, r);
  EXPECT_EQ(w.status(), 404);
  // The request carried no id, so a value here was made by the chain, which therefore also ran for
  // the 404.
  EXPECT_FALSE(w.header().Get("X-Request-Id").empty());
}

TEST(HTTPHandlerTest, OnlyRoutesThatReadNothingRunOnTheIOThread) {
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kInfo));
  server::Application app =
      NewHTTPApplication(ServicesWithAuthenticator(logger), config::Config{}, logger);
  struct Case {
    std::string method, path;
    server::Execution want;
  } cases[] = {
      {"GET", "/api/v1/platform/projects/health", server::Execution::kNonBlocking},
      {"GET", "/api/v1/platform/projects/health/", server::Execution::kNonBlocking},
      {"OPTIONS", "/api/v1/platform/projects", server::Execution::kNonBlocking},
      {"OPTIONS", "/api/v4/secrets", server::Execution::kNonBlocking},
      {"GET", "/nope", server::Execution::kNonBlocking},
      {"POST", "/api/v1/platform/projects", server::Execution::kBlocking},
      {"POST", "/api/v1/platform/projects/", server::Execution::kBlocking},
  };
  // Only the lookup runs, no handler, so method and path are all a request needs. The slash
  // variants guard the trimming: "/projects/" must be kBlocking like "/projects", not fall to the
  // class of an unknown path.
  for (const auto& c : cases) {
    server::Request r;
    r.method = c.method;
    r.path = c.path;
    EXPECT_EQ(app.execution(r), c.want) << c.method << " " << c.path;
  }
}

}  // namespace
}  // namespace kolvarine::api
