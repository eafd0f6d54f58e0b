#include "internal/server/api/shared/error_handler.h"

#include <mutex>

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/libs/logutil/context_handler.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/api/validator/validator.h"

namespace kolvarine::shared {
namespace {

// Keeps each record as "LEVEL msg {attrs}".
class CaptureHandler final : public logutil::Handler {
 public:
  // Accepts each level, so a line logged at an unexpected level shows up as a mismatch instead of
  // vanishing.
  bool Enabled(const context::Context&, logutil::Level) const override { return true; }
  void Handle(const context::Context&, const logutil::Record& record) override {
    boost::json::object attrs;
    // Assigning by key keeps the last value of a repeated key, so this capture cannot show
    // duplicates. The context is ignored too: a reqId seen here came from the logging call itself.
    for (const auto& a : record.attrs) attrs[a.key] = a.value;
    std::lock_guard lock(mu_);
    lines_.push_back(std::string(logutil::LevelName(record.level)) + " " +
                     std::string(record.message) + " " + jsonenc::Encode(attrs));
  }
  // No derived handler is offered, so tests using this class give its logger to ErrorHandler as it
  // is, without calling With on it first.
  std::shared_ptr<Handler> WithAttrs(std::vector<logutil::Attr>) const override { return nullptr; }
  std::shared_ptr<Handler> WithGroup(std::string) const override { return nullptr; }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Mutable because both Handle and lines() are const and still have to lock.
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The smallest record that can fail two different rules. The name given to Struct, "Field",
// becomes the start of the namespaces in the expected log text, as in 'Field.name'.
struct Field {
  std::string name, email;
  void DescribeFields(validator::Fields& f) const {
    f.Text("name", "Name", name, "required").Text("email", "Email", email, "email");
  }
};

errutil::Err FieldListError() {
  // The empty name fails "required" and "nope" has no @, so it fails "email". The list therefore
  // holds two items, in the order DescribeFields names them.
  auto st = validator::Shared().Struct("Field", Field{"", "nope"});
  return st.error();
}

TEST(ErrorHandlerTest, EveryBranchByteForByte) {
  // `status` is what the caller passes to HandleError, while `want_status` is what the client must
  // receive. Many rows make the two differ on purpose, to show which one wins.
  struct Case {
    std::string name;
    errutil::Err err;
    int status;
    int want_status;
    std::string want_body;
    std::string want_log;
  };
  // Attached with WithErr in the database row: its text must appear as "cause" in the log and
  // nowhere in the body. Rows without a cause log null.
  const errutil::Err cause("connection refused");
  // Sent to the client in the order given here, field before limit. The log line of the same row
  // does not carry the details.
  boost::json::object details{{"field", "name"}, {"limit", 3}};
  // Application errors come first and ignore the passed status: BadRequest passed with 500 answers
  // 400, and a wrapped NotFound answers 404 without the "get project" text. Plain errors depend on
  // the passed status: 422 is kept, but 200 is not a 4xx and becomes 500. Prefix removal changes
  // the body only, so "Query.limit" is sent as "limit" and logged whole. "PathParams." stays
  // because "Path." with its dot does not occur in it.
  const Case cases[] = {
      {"bad request", errutil::BadRequest("bad {} <here> & there", "input"), 500, 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequest","message":"bad input \u003chere\u003e \u0026 there"})",
       R"(WARN client error {"reqId":"req-1","name":"BadRequest","status":400,"message":"bad input \u003chere\u003e \u0026 there","cause":null})"},
      {"unauthorized", errutil::Unauthorized("no token"), 0, 401,
       R"({"reqId":"req-1","statusCode":401,"error":"UnauthorizedError","message":"no token"})",
       R"(WARN client error {"reqId":"req-1","name":"UnauthorizedError","status":401,"message":"no token","cause":null})"},
      {"forbidden with map details", errutil::Forbidden("not allowed").WithDetails(details), 400,
       403,
       R"({"reqId":"req-1","statusCode":403,"error":"ForbiddenError","message":"not allowed","details":{"field":"name","limit":3}})",
       R"(WARN client error {"reqId":"req-1","name":"ForbiddenError","status":403,"message":"not allowed","cause":null})"},
      {"details that are no map are left out",
       errutil::NotFound("gone").WithDetails(boost::json::array{1, 2}), 400, 404,
       R"({"reqId":"req-1","statusCode":404,"error":"NotFound","message":"gone"})",
       R"(WARN client error {"reqId":"req-1","name":"NotFound","status":404,"message":"gone","cause":null})"},
      {"not found wrapped in another error",
       errutil::Wrap(errutil::NotFound("Project not found"), "get project"), 500, 404,
       R"({"reqId":"req-1","statusCode":404,"error":"NotFound","message":"Project not found"})",
       R"(WARN client error {"reqId":"req-1","name":"NotFound","status":404,"message":"Project not found","cause":null})"},
      {"database error hides its message",
       errutil::DatabaseErr("Failed to find project").WithErr(cause), 400, 500,
       R"({"reqId":"req-1","statusCode":500,"error":"DatabaseError","message":"Something went wrong"})",
       R"(ERROR server error {"reqId":"req-1","name":"DatabaseError","status":500,"message":"Failed to find project","cause":"connection refused"})"},
      {"internal", errutil::InternalServer("boom"), 400, 500,
       R"({"reqId":"req-1","statusCode":500,"error":"InternalServerError","message":"Something went wrong"})",
       R"(ERROR server error {"reqId":"req-1","name":"InternalServerError","status":500,"message":"boom","cause":null})"},
      {"status 0 answers 500", errutil::Error("Custom", 0, "secret detail"), 400, 500,
       R"({"reqId":"req-1","statusCode":500,"error":"Custom","message":"Something went wrong"})",
       R"(ERROR server error {"reqId":"req-1","name":"Custom","status":500,"message":"secret detail","cause":null})"},
      {"stale session", errutil::Error("StaleSession", 401, "Session expired"), 401, 401,
       R"({"reqId":"req-1","statusCode":401,"error":"StaleSession","message":"Session expired"})",
       R"(WARN client error {"reqId":"req-1","name":"StaleSession","status":401,"message":"Session expired","cause":null})"},
      {"field validation list", FieldListError(), 500, 400,
       R"({"reqId":"req-1","statusCode":400,"error":"ValidationFailure","message":"Validation failed","fieldErrors":[{"field":"name","message":"is required"},{"field":"email","message":"must be a valid email"}]})",
       R"(WARN validation error {"reqId":"req-1","errors":"Key: 'Field.name' Error:Field validation for 'name' failed on the 'required' tag\nKey: 'Field.email' Error:Field validation for 'email' failed on the 'email' tag"})"},
      {"plain 4xx drops the location prefixes",
       errutil::Err("Query.limit: bad value\nPath.id & Body.name"), 400, 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError","message":"limit: bad value\nid \u0026 name"})",
       R"(WARN client error {"reqId":"req-1","status":400,"message":"Query.limit: bad value\nPath.id \u0026 Body.name"})"},
      {"plain 4xx keeps its status; PathParams. stays",
       errutil::Err("PathParams.secretName is required"), 422, 422,
       R"({"reqId":"req-1","statusCode":422,"error":"BadRequestError","message":"PathParams.secretName is required"})",
       R"(WARN client error {"reqId":"req-1","status":422,"message":"PathParams.secretName is required"})"},
      {"plain error at 200", errutil::Err("odd"), 200, 500,
       R"({"reqId":"req-1","statusCode":500,"error":"InternalServerError","message":"Something went wrong"})",
       R"(ERROR unhandled error {"reqId":"req-1","error":"odd"})"},
      {"plain error at 500 with invalid UTF-8", errutil::Err("bad \xff byte"), 500, 500,
       R"({"reqId":"req-1","statusCode":500,"error":"InternalServerError","message":"Something went wrong"})",
       R"(ERROR unhandled error {"reqId":"req-1","error":"bad \ufffd byte"})"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, as all rows share the same expectations.
    SCOPED_TRACE(c.name);
    // A new capture and recorder for each row keep one row's output from reaching the next
    // comparison.
    auto capture = std::make_shared<CaptureHandler>();
    ErrorHandler handler{logutil::Logger(capture)};
    server::Request r;
    // The id travels in the request's context, and the handler has to find it there for both the
    // body and the log line.
    r.ctx = requestid::WithRequestID(context::Context::Background(), "req-1");
    server::ResponseRecorder w;
    handler.HandleError(w, r, c.status, c.err);
    EXPECT_EQ(w.status(), c.want_status);
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
    EXPECT_EQ(w.body(), c.want_body + "\n");
    // Comparing the whole list also proves that exactly one line was logged, not just that the
    // wanted line is among them.
    EXPECT_EQ(capture->lines(), std::vector<std::string>{c.want_log});
  }
}

TEST(ErrorHandlerTest, InvalidUtf8InAMessageIsReplaced) {
  auto capture = std::make_shared<CaptureHandler>();
  ErrorHandler handler{logutil::Logger(capture)};
  // The body must still have its reqId key, with an empty text as the value.
  server::Request r;  // no request id
  server::ResponseRecorder w;
  // The byte 0xC3 opens a two-byte UTF-8 sequence, but a space follows. Only the broken byte may
  // turn into U+FFFD; the space after it must survive.
  handler.HandleError(w, r, 400, errutil::Err("bad \xc3 name"));
  EXPECT_EQ(w.body(),
            "{\"reqId\":\"\",\"statusCode\":400,\"error\":\"BadRequestError\","
            "\"message\":\"bad \\ufffd name\"}\n");
}

// Through the context log handler the line carries reqId twice: the call's own and
// the context's.
TEST(ErrorHandlerTest, LogLineCarriesTheRequestIdTwice) {
  // Uses the real JSON handler because it writes repeated keys as they come, which
  // CaptureHandler's object would fold into one.
  auto lines = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger(logutil::NewContextHandler(
      std::make_shared<logutil::JSONHandler>(lines, logutil::Level::kInfo)));
  // "product" is bound to the logger before the call, so it is expected ahead of the attributes
  // that the call adds.
  ErrorHandler handler{logger.With({{"product", "platform"}})};
  server::Request r;
  r.ctx = requestid::WithRequestID(context::Context::Background(), "req-7");
  server::ResponseRecorder w;
  handler.HandleError(w, r, 404, errutil::Err("no such route"));
  const std::vector<std::string> got = lines->Lines();
  // Must be an ASSERT: the test has to stop here when nothing was logged, since got[0] would then
  // read past the end.
  ASSERT_EQ(got.size(), 1u);
  const std::string& line = got[0];
  // Whatever the handler writes before "level" is left out of the comparison.
  std::string tail = line.substr(line.find("\"level\""));
  // The text is compared without parsing it, since reading it into a JSON object would hide the
  // second reqId. The call's own reqId stands before status, and the one from the context comes
  // last.
  EXPECT_EQ(tail, R"("level":"WARN","msg":"client error","product":"platform","reqId":"req-7",)"
                  R"("status":404,"message":"no such route","reqId":"req-7"})"
                  "\n");
}

}  // namespace
}  // namespace kolvarine::shared
