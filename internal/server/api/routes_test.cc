#include "internal/server/api/routes.h"

#include <gtest/gtest.h>

#include "internal/server/api/routes_fixture.h"

namespace kolvarine::api {
namespace {

// The routes with an authenticator that has no database: only what needs no
// token is answered. The answers behind authentication are in routes_pg_test.cc.
class PlatformRoutesTest : public RoutesTest {
 protected:
  void SetUp() override { Register(*ServicesWithAuthenticator(logger_)); }
};

TEST_F(PlatformRoutesTest, Health) {
  auto w = Do("GET", "/api/v1/platform/projects/health");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  EXPECT_EQ(w.body(), "{\"message\":\"projects service is healthy\"}\n");
  ASSERT_EQ(out_->Lines().size(), 1u);
  EXPECT_NE(
      out_->Lines()[0].find(R"("msg":"health check","product":"platform","handler":"projects"})"),
      std::string::npos);
}

TEST_F(PlatformRoutesTest, CreateNeedsAToken) {
  auto w = Do("POST", "/api/v1/platform/projects", R"({"name":"n","orgId":"o"})");
  EXPECT_EQ(w.status(), 401);
  EXPECT_EQ(w.body(), R"({"reqId":"req-1","statusCode":401,"error":"UnauthorizedError",)"
                      R"("message":"Missing authorization header"})"
                      "\n");
  // Refusals are logged by the authenticator's handler, on the base logger.
  ASSERT_EQ(out_->Lines().size(), 1u);
  EXPECT_NE(out_->Lines()[0].find(R"("level":"WARN","msg":"client error","reqId":"req-1",)"),
            std::string::npos)
      << out_->Lines()[0];
}

TEST_F(PlatformRoutesTest, OtherMethodsAndPathsAreNotServed) {
  EXPECT_EQ(Do("GET", "/api/v1/platform/projects").status(), 405);
  EXPECT_EQ(Do("POST", "/api/v1/platform/projects/health").status(), 405);
  EXPECT_EQ(Do("GET", "/api/v1/platform/nothing").status(), 404);
}

TEST_F(RoutesTest, WithoutAnAuthenticatorNothingIsAuthenticated) {
  Register(Services{});
  EXPECT_EQ(Do("POST", "/api/v1/platform/projects", "{}").status(), 404);
  EXPECT_EQ(Do("GET", "/api/v1/platform/projects/health").status(), 200);
}

}  // namespace
}  // namespace kolvarine::api
