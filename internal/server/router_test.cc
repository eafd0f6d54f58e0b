/*
 * Checks the router through its public calls, on a set of routes that SetUp builds anew for each
 * test. Named and Mark make the outcome visible: the body tells which route ran with which
 * parameters, and the X-Trace header which middleware ran and in what order. Answers go to a
 * ResponseRecorder, so no server or socket is involved.
 */
#include "internal/server/router.h"

#include <gtest/gtest.h>

namespace kolvarine::server {
namespace {

// Answers with the route's name and its path parameters, so a case can tell which
// route served it.
Handler Named(std::string name) {
  return [name](ResponseWriter& w, Request& r) {
    std::string body = name;
    // The expected "member=m2 org=o1" for "/orgs/{org}/members/{member}" follows the order of the
    // names, not their place in the path.
    for (const auto& [k, v] : r.path_params) body += " " + k + "=" + v;
    w.Write(body);
  };
}

// Appends a mark to the "X-Trace" response header.
Middleware Mark(std::string mark) {
  return [mark](Handler next) -> Handler {
    return [mark, next](ResponseWriter& w, Request& r) {
      // Extends the old value before calling `next`, so the marks read from the outermost
      // middleware inwards: "ga" means g ran first.
      w.header().Set("X-Trace", w.header().Get("X-Trace") + mark);
      next(w, r);
    };
  };
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to precede the routes below, as each takes its view's middleware list at registration.
    router_.Use(Mark("g"));
    router_.Route("/api/v1/platform/projects", [](Router& r) {
      r.Get("/health", Named("health"), Execution::kNonBlocking);
      // health is registered outside this group, so its trace is "g" alone, while create gets
      // "ga".
      r.Group([](Router& g) {
        g.Use(Mark("a"));
        g.Post("/", Named("create"));
      });
    });
    router_.Group([](Router& g) {
      g.Use(Mark("s"));
      g.Get("/api/v4/secrets", Named("list"));
      g.Get("/api/v4/secrets/{secretName}", Named("get"));
      // Comes after the parameter route that also fits its path, so its case passes only if
      // literals win regardless of order.
      g.Get("/api/v4/secrets/special", Named("special"));
      g.Get("/api/v3/secrets/raw/{secretName}", Named("raw"));
      g.Get("/orgs/{org}/members/{member}", Named("member"));
    });
  }

  ResponseRecorder Serve(std::string method, std::string path) {
    ResponseRecorder rec;
    Request req;
    req.method = std::move(method);
    // Set directly, without the request parser, which lets the cases use an empty path or a bare
    // space.
    req.path = std::move(path);
    router_.AsHandler()(rec, req);
    return rec;
  }

  Router router_;
};

TEST_F(RouterTest, MatchesRoutesAndParameters) {
  struct Case {
    std::string method, path;
    int status;
    std::string body, trace;
  };
  const Case cases[] = {
      {"GET", "/api/v1/platform/projects/health", 200, "health", "g"},
      {"POST", "/api/v1/platform/projects", 200, "create", "ga"},
      {"GET", "/api/v4/secrets", 200, "list", "gs"},
      {"GET", "/api/v4/secrets/DB_PASS", 200, "get secretName=DB_PASS", "gs"},
      {"GET", "/api/v4/secrets/special", 200, "special", "gs"},
      {"GET", "/api/v3/secrets/raw/a b", 200, "raw secretName=a b", "gs"},
      {"GET", "/orgs/o1/members/m2", 200, "member member=m2 org=o1", "gs"},
      // Unknown paths, empty or extra segments: the default 404, no route middleware.
      {"GET", "/nope", 404, "404 page not found\n", ""},
      {"GET", "/api/v4/secrets/a/b", 404, "404 page not found\n", ""},
      {"GET", "/api/v4//secrets", 404, "404 page not found\n", ""},
      {"GET", "/api/v1/platform/projects/", 404, "404 page not found\n", ""},
      {"GET", "", 404, "404 page not found\n", ""},
      {"GET", "/", 404, "404 page not found\n", ""},
      // Known path, other method.
      {"DELETE", "/api/v4/secrets", 405, "405 method not allowed\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ResponseRecorder rec = Serve(c.method, c.path);
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(rec.body(), c.body);
    // An empty trace shows that no middleware ran, as the default answers are called outside any
    // chain.
    EXPECT_EQ(rec.header().Get("X-Trace"), c.trace);
  }
}

TEST_F(RouterTest, DefaultAnswersCarryTheirHeaders) {
  ResponseRecorder not_found = Serve("GET", "/nope");
  EXPECT_EQ(not_found.header().Get("Content-Type"), "text/plain; charset=utf-8");
  // The GET of health belongs to a node one level further down, so it does not show up in this
  // Allow.
  ResponseRecorder not_allowed = Serve("PUT", "/api/v1/platform/projects");
  EXPECT_EQ(not_allowed.status(), 405);
  EXPECT_EQ(not_allowed.header().Get("Allow"), "POST");
}

TEST_F(RouterTest, DefaultAnswersCanBeReplaced) {
  // The routes already exist here; both answers are looked up as a request is served, so the
  // replacements take effect at once.
  router_.NotFound([](ResponseWriter& w, Request&) { w.WriteHeader(410); });
  router_.MethodNotAllowed([](ResponseWriter& w, Request&) { w.WriteHeader(418); });
  EXPECT_EQ(Serve("GET", "/nope").status(), 410);
  // This path has only a GET route, so PATCH reaches a node but finds no route on it.
  EXPECT_EQ(Serve("PATCH", "/api/v4/secrets").status(), 418);
}

TEST_F(RouterTest, ExecutionOfIsTheClassOfWhatWouldServe) {
  struct Case {
    std::string method, path;
    Execution want;
  };
  const Case cases[] = {
      {"GET", "/api/v1/platform/projects/health", Execution::kNonBlocking},
      {"POST", "/api/v1/platform/projects", Execution::kBlocking},  // the default
      {"GET", "/api/v4/secrets/DB_PASS", Execution::kBlocking},
      {"GET", "/nope", Execution::kNonBlocking},               // the default 404
      {"DELETE", "/api/v4/secrets", Execution::kNonBlocking},  // the default 405
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(router_.ExecutionOf(c.method, c.path), c.want);
  }
  // A replaced answer is blocking unless declared otherwise.
  router_.NotFound([](ResponseWriter& w, Request&) { w.WriteHeader(410); });
  EXPECT_EQ(router_.ExecutionOf("GET", "/nope"), Execution::kBlocking);
  router_.MethodNotAllowed([](ResponseWriter& w, Request&) { w.WriteHeader(418); },
                           Execution::kNonBlocking);
  EXPECT_EQ(router_.ExecutionOf("DELETE", "/api/v4/secrets"), Execution::kNonBlocking);
}

}  // namespace
}  // namespace kolvarine::server
