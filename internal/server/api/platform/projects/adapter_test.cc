/*
 * Runs the projects adapter between a fake service and a recording error handler. A test sets the
 * fake's result, sends a request through the adapter, and then looks at three places: the recorded
 * answer, the errors reported, and what the service saw. Together they show which side a request
 * failed on: a bad request gives 400 and never reaches the service, while a bad answer from the
 * service gives 500. A separate test compares the records' two ways of producing JSON.
 */
#include "internal/server/api/platform/projects/adapter.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"
#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::projects {
namespace {

// Records what the adapter hands the error handler, and answers with its text so
// that the answer is visible too.
class RecordingErrorHandler final : public oapi::OapiErrorHandler {
 public:
  void HandleError(server::ResponseWriter& w, const server::Request&, int status,
                   const errutil::Err& err) const override {
    // Stored as received, so tests can check the error's type and status and not just the written
    // text.
    calls.push_back({status, err});
    w.WriteHeader(status);
    w.Write(err.Text());
  }
  struct Call {
    int status;
    errutil::Err err;
  };
  mutable std::vector<Call> calls;
};

// A service whose answers a test chooses.
class FakeService final : public ServiceInterface {
 public:
  oapi::HandlerResult<CreateProjectResponseData> CreateProject(
      const context::Context&, const CreateProjectServiceRequestOptions& options) override {
    // Copied, because the options live only as long as the adapter's call.
    seen = options.Body;
    raw = options.RawRequest;
    return create;
  }
  oapi::HandlerResult<GetProjectsHealthResponseData> GetProjectsHealth(
      const context::Context&) override {
    return health;
  }
  // The defaults pass validation, so a test that sets nothing gets a successful answer.
  oapi::HandlerResult<CreateProjectResponseData> create =
      NewCreateProjectResponseData({"generated-id", "n", "o"});
  oapi::HandlerResult<GetProjectsHealthResponseData> health =
      NewGetProjectsHealthResponseData({"projects service is healthy"});
  // Empty until CreateProject has run, which makes it the sign of whether the service was reached.
  std::optional<CreateProjectRequest> seen;
  // Points at the request inside Post(), which is gone once Post() returns: check it for null, do
  // not follow it.
  const server::Request* raw = nullptr;
};

// Each test gets a new fixture, so errors and results do not carry over between tests. adapter_ is
// built from the two members above it and has to stay declared after them.
class AdapterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeService> svc_ = std::make_shared<FakeService>();
  std::shared_ptr<RecordingErrorHandler> errors_ = std::make_shared<RecordingErrorHandler>();
  std::shared_ptr<HTTPAdapter> adapter_ = NewHTTPAdapter(svc_, errors_);

  // Calls the adapter directly, with no router or chain, so the path can stay empty.
  server::ResponseRecorder Post(std::string body) {
    server::Request r;
    r.method = "POST";
    r.body = std::move(body);
    server::ResponseRecorder w;
    adapter_->CreateProject(w, r);
    return w;
  }
  server::ResponseRecorder Health() {
    server::Request r;
    r.method = "GET";
    server::ResponseRecorder w;
    adapter_->GetProjectsHealth(w, r);
    return w;
  }
};

TEST_F(AdapterTest, BadRequestBodiesAreRequestErrors) {
  struct Case {
    std::string body;
    oapi::OapiErrorKind kind;
    std::string want;  // the whole text, or its beginning when it ends in "*"
  } cases[] = {
      {"", oapi::OapiErrorKind::kBodyDecode, "request body is empty"},
      {"{\"name\":", oapi::OapiErrorKind::kBodyDecode, "malformed JSON at position 8: *"},
      {R"({"name":5,"orgId":"o"})", oapi::OapiErrorKind::kBodyDecode,
       "invalid type for field \"name\": expected string, got number"},
      {R"({"name":"n","orgId":true})", oapi::OapiErrorKind::kBodyDecode,
       "invalid type for field \"orgId\": expected string, got bool"},
      {R"({"name":"","orgId":"o"})", oapi::OapiErrorKind::kValidation, "Body.name is required"},
      {R"({})", oapi::OapiErrorKind::kValidation, "Body.name is required\nBody.orgId is required"},
      {R"({"name":null,"orgId":"o"})", oapi::OapiErrorKind::kValidation, "Body.name is required"},
  };
  for (const auto& c : cases) {
    // The recorder is shared by all cases; without clearing it, the count of 1 would hold for the
    // first case only.
    errors_->calls.clear();
    auto w = Post(c.body);
    ASSERT_EQ(errors_->calls.size(), 1u) << c.body;
    EXPECT_EQ(errors_->calls[0].status, 400) << c.body;
    // Looks the error up by type, since kind and operation are not part of its text.
    const auto* e = errors_->calls[0].err.As<oapi::OapiHandlerError>();
    ASSERT_NE(e, nullptr) << c.body;
    EXPECT_EQ(e->Kind, c.kind) << c.body;
    EXPECT_EQ(e->OperationID, "CreateProject");
    // The star marks cases where the parser's own message follows; it is cut off before comparing.
    if (c.want.ends_with('*')) {
      EXPECT_TRUE(e->Message.starts_with(c.want.substr(0, c.want.size() - 1))) << e->Message;
    } else {
      EXPECT_EQ(e->Message, c.want) << c.body;
    }
    EXPECT_EQ(e->Cause(), nullptr);
    // Never reset in the loop, because no case may reach the service.
    EXPECT_FALSE(svc_->seen.has_value()) << "the handler ran for " << c.body;
  }
}

TEST_F(AdapterTest, ValidCreateAnswers201WithTheRecordInKeyOrder) {
  // The fake answers with this record whatever it is sent, so the answer and the decoded request
  // are checked independently.
  svc_->create = NewCreateProjectResponseData({"generated-id", "a<b", "org-1"});
  auto w = Post(R"({"orgId":"org-1","name":"a<b","extra":{"x":1}})");
  EXPECT_TRUE(errors_->calls.empty());
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  // The keys follow the record's order, id, name, orgId, although the request put orgId first.
  EXPECT_EQ(w.body(), "{\"id\":\"generated-id\",\"name\":\"a\\u003cb\",\"orgId\":\"org-1\"}\n");
  ASSERT_TRUE(svc_->seen.has_value());
  EXPECT_EQ(svc_->seen->name, "a<b");
  EXPECT_EQ(svc_->seen->orgId, "org-1");
  EXPECT_NE(svc_->raw, nullptr);
}

TEST_F(AdapterTest, HealthAnswers200AndKeepsAGivenContentType) {
  auto w = Health();
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.body(), "{\"message\":\"projects service is healthy\"}\n");

  auto data = NewGetProjectsHealthResponseData({"ok"});
  // Status 202 replaces the default 200. The data's headers are added before the JSON content type
  // is considered, so the given type stays.
  data.WithStatus(202).WithHeaders({{"Content-Type", "application/vnd.x+json"}, {"X-A", "1"}});
  svc_->health = data;
  auto w2 = Health();
  EXPECT_EQ(w2.status(), 202);
  EXPECT_EQ(w2.header().Get("Content-Type"), "application/vnd.x+json");
  EXPECT_EQ(w2.header().Get("X-A"), "1");
}

// The records write their text straight into the answer; it is the text of
// their JSON trees, escapes and all.
TEST(RecordsTest, WrittenTextIsTheirTreesText) {
  // Covers the empty text, quotes and slashes, angle brackets, control characters and multi-byte
  // text, which is where two separate encoders would be likely to differ.
  for (std::string text :
       {"", "plain", "q\"b\\s/", "<a>&", "line\nbreak\ttab\x01", "\xc3\xa9 \xe2\x82\xac"}) {
    SCOPED_TRACE(text);
    std::string health;
    GetHealthResponse{text}.AppendJSON(health);
    EXPECT_EQ(health, jsonenc::Encode(GetHealthResponse{text}.ToJSON()));
    // Each field gets a different value, so two members swapped in one of the encoders would show.
    // For the empty text they are "", "n" and "o".
    CreateProjectResponse created{text, text + "n", "o" + text};
    std::string create;
    created.AppendJSON(create);
    EXPECT_EQ(create, jsonenc::Encode(created.ToJSON()));
  }
}

TEST_F(AdapterTest, HeadersAreAddedNotReplaced) {
  auto data = NewCreateProjectResponseData({"generated-id", "n", "o"});
  data.WithHeaders({{"X-Seen", "2"}});
  svc_->create = data;
  // Built by hand instead of through Post(), because the writer needs a header before the adapter
  // runs.
  server::Request r;
  r.body = R"({"name":"n","orgId":"o"})";
  server::ResponseRecorder w;
  w.header().Add("X-Seen", "1");
  adapter_->CreateProject(w, r);
  // Both values stay, in the order they were added; replacing would leave only "2".
  EXPECT_EQ(w.header().Values("X-Seen"), (std::vector<std::string>{"1", "2"}));
}

TEST_F(AdapterTest, HandlerErrorStatus) {
  // Gives valid data with a chosen status; 0 stands for no status asked for.
  auto with_status = [](int status) {
    auto data = NewCreateProjectResponseData({"generated-id", "n", "o"});
    data.WithStatus(status);
    return data;
  };
  errutil::Err plain("boom");
  // This type outranks the data's status: with 409 beside it the answer is still 400. Wrapping
  // must not hide it either.
  errutil::Err record(std::make_shared<CreateProjectErrorResponse>());
  struct Case {
    std::string name;
    oapi::HandlerFailure<CreateProjectResponseData> failure;
    int want;
  } cases[] = {
      {"no data", {plain, std::nullopt}, 500},
      {"data with status 0", {plain, with_status(0)}, 500},
      {"data with status 409", {plain, with_status(409)}, 409},
      {"error-response record", {record, with_status(409)}, 400},
      {"wrapped error-response record", {errutil::Wrap(record, "ctx"), std::nullopt}, 400},
      {"application error keeps its own status for the error handler",
       {errutil::NotFound("Project not found"), std::nullopt},
       500},
  };
  // The NotFound case expects 500 because FailureStatus does not look at an application error's
  // own status; the error itself is passed on for the error handler to judge.
  for (const auto& c : cases) {
    errors_->calls.clear();
    // Each case sends the same valid body, so the failure can only come from the service.
    svc_->create = std::unexpected(c.failure);
    Post(R"({"name":"n","orgId":"o"})");
    ASSERT_EQ(errors_->calls.size(), 1u) << c.name;
    EXPECT_EQ(errors_->calls[0].status, c.want) << c.name;
    EXPECT_EQ(errors_->calls[0].err.Text(), c.failure.err.Text()) << c.name;
  }
  // The text the adapter reports when this record is the error.
  EXPECT_EQ(record.Text(), "unmapped client error");
}

TEST_F(AdapterTest, InvalidAnswersAreServerErrors) {
  // id and orgId are empty but name is not, so exactly two failures are expected, in field order.
  svc_->create = NewCreateProjectResponseData({"", "n", ""});
  auto w = Post(R"({"name":"n","orgId":"o"})");
  ASSERT_EQ(errors_->calls.size(), 1u);
  // The same kind of error as for a bad request, but 500, since the service and not the client is
  // at fault.
  EXPECT_EQ(errors_->calls[0].status, 500);
  const auto* e = errors_->calls[0].err.As<oapi::OapiHandlerError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Kind, oapi::OapiErrorKind::kValidation);
  // The fields carry no "Body." here, unlike those of a request, because WriteAnswer passes an
  // empty prefix.
  EXPECT_EQ(e->Message, "response validation failed: id is required\norgId is required");

  errors_->calls.clear();
  svc_->health = NewGetProjectsHealthResponseData({""});
  Health();
  ASSERT_EQ(errors_->calls.size(), 1u);
  // The operation name tells which route's answer was refused, as the validation code is shared by
  // both.
  EXPECT_EQ(errors_->calls[0].err.As<oapi::OapiHandlerError>()->OperationID, "GetProjectsHealth");
}

}  // namespace
}  // namespace kolvarine::projects
