#include "internal/server/api/routes.h"

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::api {
namespace {

class PlatformRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo));
    RegisterRoutes(router_, services_, logger);
  }

  server::ResponseRecorder Do(std::string method, std::string path, std::string body = "") {
    server::Request r;
    r.ctx = requestid::WithRequestID(context::Context::Background(), "req-1");
    r.method = std::move(method);
    r.path = std::move(path);
    r.target = r.path;
    r.body = std::move(body);
    server::ResponseRecorder w;
    router_.Serve(w, r);
    return w;
  }

  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  Services services_;
  server::Router router_;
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

TEST_F(PlatformRoutesTest, CreateAnswers) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"name":"a<b","orgId":"o-1","x":1})", 201,
       R"({"id":"generated-id","name":"a\u003cb","orgId":"o-1"})"},
      {"", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"request body is empty"})"},
      {R"({"name":"n","orgId":7})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"invalid type for field \"orgId\": expected string, got number"})"},
      {R"({"orgId":"o"})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required"})"},
      {R"({"name":"","orgId":"o"})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required"})"},
      {R"({})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required\norgId is required"})"},
  };
  for (const auto& c : cases) {
    auto w = Do("POST", "/api/v1/platform/projects", c.body);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json") << c.body;
    EXPECT_EQ(w.body(), c.answer + "\n") << c.body;
  }
  auto malformed = Do("POST", "/api/v1/platform/projects", "{\"name\":");
  EXPECT_EQ(malformed.status(), 400);
  EXPECT_NE(malformed.body().find(R"("message":"malformed JSON at position 8: )"),
            std::string::npos)
      << malformed.body();
}

TEST_F(PlatformRoutesTest, ClientErrorsLogOnceAtWarn) {
  Do("POST", "/api/v1/platform/projects", "{}");
  auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"WARN","msg":"client error","product":"platform",)"
                          R"("reqId":"req-1","status":400,)"),
            std::string::npos)
      << lines[0];
}

TEST_F(PlatformRoutesTest, OtherMethodsAndPathsAreNotServed) {
  EXPECT_EQ(Do("GET", "/api/v1/platform/projects").status(), 405);
  EXPECT_EQ(Do("POST", "/api/v1/platform/projects/health").status(), 405);
  EXPECT_EQ(Do("GET", "/api/v1/platform/nothing").status(), 404);
}

}  // namespace
}  // namespace kolvarine::api
