/*
 * Calls the adapter's route methods directly, with a fake service behind them, and checks the
 * status, the body and the options that were bound. The fixture wires the fake and the shared
 * error handler into one adapter; Call builds a request, runs the chosen route and returns the
 * recorded answer. Bad requests must be answered 400 without reaching the service, good ones must
 * deliver the expected values, and a service failure must keep its own status. No router takes
 * part, so the path parameter is set by hand.
 */
#include "internal/server/api/secretmanager/secret/adapter.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "internal/libs/errutil/error.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/api/shared/error_handler.h"

namespace kolvarine::secretapi {
namespace {

// Answers every route with an empty record and keeps what it was handed.
class FakeService final : public ServiceInterface {
 public:
  oapi::HandlerResult<GetSecretByNameRawV3ResponseData> GetSecretByNameRawV3(
      const context::Context&, const GetSecretByNameRawV3ServiceRequestOptions& o) override {
    raw_get = o;
    return NewGetSecretByNameRawV3ResponseData({});
  }
  oapi::HandlerResult<GetSecretByNameV4ResponseData> GetSecretByNameV4(
      const context::Context&, const GetSecretByNameV4ServiceRequestOptions& o) override {
    // Recorded before the failure check, so the options are kept even when the call is made to
    // fail.
    v4_get = o;
    // Only this route looks at fail; setting it has no effect on the other three.
    if (fail)
      return std::unexpected(oapi::HandlerFailure<GetSecretByNameV4ResponseData>{*fail, {}});
    return NewGetSecretByNameV4ResponseData({});
  }
  oapi::HandlerResult<ListSecretsRawV3ResponseData> ListSecretsRawV3(
      const context::Context&, const ListSecretsRawV3ServiceRequestOptions& o) override {
    raw_list = o;
    return NewListSecretsRawV3ResponseData({});
  }
  oapi::HandlerResult<ListSecretsV4ResponseData> ListSecretsV4(
      const context::Context&, const ListSecretsV4ServiceRequestOptions& o) override {
    v4_list = o;
    return NewListSecretsV4ResponseData({});
  }
  // Each stays empty until its route is called, which lets a test prove that the service was not
  // reached. The RawRequest inside a kept copy points at the local request of Call and dangles
  // once Call returns, so read only the bound values.
  std::optional<GetSecretByNameRawV3ServiceRequestOptions> raw_get;
  std::optional<GetSecretByNameV4ServiceRequestOptions> v4_get;
  std::optional<ListSecretsRawV3ServiceRequestOptions> raw_list;
  std::optional<ListSecretsV4ServiceRequestOptions> v4_list;
  std::optional<errutil::Err> fail;
};

enum Route { kListV4, kGetV4, kListRaw, kGetRaw };

class AdapterTest : public ::testing::Test {
 protected:
  // The query is taken in its encoded form: a test that wants a plus sign in a value has to write
  // %2B.
  server::ResponseRecorder Call(Route route, std::string query, std::string name = "DB_HOST") {
    server::Request r;
    r.method = "GET";
    r.raw_query = std::move(query);
    // The list routes have no name in their path, so the name argument is ignored for them.
    if (route == kGetV4 || route == kGetRaw) r.path_params["secretName"] = std::move(name);
    server::ResponseRecorder w;
    switch (route) {
      case kListV4:
        adapter_->ListSecretsV4(w, r);
        break;
      case kGetV4:
        adapter_->GetSecretByNameV4(w, r);
        break;
      case kListRaw:
        adapter_->ListSecretsRawV3(w, r);
        break;
      case kGetRaw:
        adapter_->GetSecretByNameRawV3(w, r);
        break;
    }
    return w;
  }
  // Parsing throws if the body is not a JSON object with a string "message", which fails the test
  // as well.
  static std::string Message(const server::ResponseRecorder& w) {
    return std::string(boost::json::parse(w.body()).as_object().at("message").as_string());
  }

  std::shared_ptr<FakeService> svc_ = std::make_shared<FakeService>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kDebug)};
  // Must stay declared after svc_ and logger_, because members are initialised in declaration
  // order and this initialiser uses both.
  std::shared_ptr<HTTPAdapter> adapter_ = NewHTTPAdapter(svc_, shared::NewErrorHandler(logger_));
};

TEST_F(AdapterTest, EveryBadRequestText) {
  const std::string v4 = "projectId=p&environment=dev&";
  struct Case {
    Route route;
    std::string query;
    std::string message;
    std::string name = "DB_HOST";
  };
  // The expected texts show that the "Query." prefix added during binding is absent from the
  // answer while "PathParams." stays. They also pin the different spellings of the two V4 routes,
  // projectId for the list and ProjectID for the single secret.
  const std::vector<Case> cases = {
      {kListV4, "environment=dev", "projectId is required"},
      {kListV4, "", "projectId is required\nenvironment is required"},
      {kListV4, "projectId=&environment=dev", "projectId is required"},
      {kGetV4, "environment=dev", "ProjectID is required"},
      {kGetV4, "", "ProjectID is required\nEnvironment is required"},
      {kGetV4, v4, "PathParams.secretName is required", ""},
      {kGetV4, v4 + "type=Shared",
       "Type.Enum must be a valid GetSecretByNameV4QueryType value, got: Shared"},
      {kGetRaw, "type=x%3Cy",
       "Type.Enum must be a valid GetSecretByNameRawV3QueryType value, got: x<y"},
      {kGetRaw, "", "PathParams.secretName is required", ""},
      {kGetV4, v4 + "version=abc",
       "Invalid format for parameter version: \"abc\" is not a 64-bit integer"},
      {kGetV4, v4 + "version=9223372036854775808",
       "Invalid format for parameter version: \"9223372036854775808\" is not a 64-bit integer"},
      {kGetV4, v4 + "version=%2B-1",
       "Invalid format for parameter version: \"+-1\" is not a 64-bit integer"},
      // A parse failure comes before validation, and the first one in binding order wins.
      {kGetV4, "type=bad&viewSecretValue=yes&version=x",
       "Invalid format for parameter version: \"x\" is not a 64-bit integer"},
  };
  for (const Case& c : cases) {
    auto w = Call(c.route, c.query, c.name);
    EXPECT_EQ(w.status(), 400) << c.query;
    EXPECT_EQ(Message(w), c.message) << c.query;
    EXPECT_EQ(boost::json::parse(w.body()).as_object().at("error").as_string(), "BadRequestError");
  }
  // All four routes read viewSecretValue, so one bad value must give the same message on each. The
  // V4 prefix supplies the required fields, leaving the boolean as the only problem.
  for (Route route : {kListV4, kGetV4, kListRaw, kGetRaw}) {
    auto w = Call(route, v4 + "viewSecretValue=yes");
    EXPECT_EQ(w.status(), 400);
    EXPECT_EQ(Message(w), "Invalid format for parameter viewSecretValue: \"yes\" is not a boolean");
  }
  // Covers every request above: had one of them got past binding, its record would be set.
  EXPECT_FALSE(svc_->v4_get || svc_->v4_list || svc_->raw_get || svc_->raw_list);
}

TEST_F(AdapterTest, BindingDefaultsAndSpellings) {
  auto w = Call(kListV4, "projectId=p&environment=dev&recursive=&secretPath=%2Fa%20b&tagSlugs=x,y");
  ASSERT_EQ(w.status(), 200) << w.body();
  // An empty record must still be written with an empty array for the secrets, followed by a
  // newline.
  EXPECT_EQ(w.body(), "{\"secrets\":[]}\n");
  EXPECT_EQ(w.header().Get("Content-Type"), "application/json");
  const ListSecretsV4Query& q = svc_->v4_list->Query;
  EXPECT_EQ(q.ProjectID, "p");
  EXPECT_EQ(q.SecretPath, "/a b");
  EXPECT_EQ(q.Recursive, std::nullopt);  // empty counts as absent
  EXPECT_EQ(q.TagSlugs, "x,y");

  const std::vector<std::pair<std::string, bool>> spellings = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  for (const auto& [text, want] : spellings) {
    // The junk value sits under the V4 spelling, which this route does not read. If it were read,
    // the answer would be 400.
    ASSERT_EQ(Call(kListRaw, "include_imports=" + text + "&includeImports=junk").status(), 200);
    EXPECT_EQ(svc_->raw_list->Query.IncludeImports, want) << text;
  }
  // Only the first value counts.
  ASSERT_EQ(Call(kGetV4, "projectId=p&environment=dev&version=-7&version=x&type=personal").status(),
            200);
  EXPECT_EQ(svc_->v4_get->Query.Version, -7);
  EXPECT_EQ(svc_->v4_get->Query.Type, "personal");
  EXPECT_EQ(svc_->v4_get->PathParams.SecretName, "DB_HOST");
  // %2B decodes to a plus, which the adapter strips before parsing. The number is the largest
  // int64_t; one more is among the rejected cases above.
  ASSERT_EQ(Call(kGetRaw, "workspaceSlug=s&version=%2B9223372036854775807").status(), 200);
  EXPECT_EQ(svc_->raw_get->Query.Version, INT64_MAX);
}

TEST_F(AdapterTest, HandlerErrorsKeepTheirStatus) {
  // The error comes from the service and not from binding, so the answer must be 403 and not the
  // 400 used for bad requests.
  svc_->fail = errutil::Forbidden("Read value denied");
  auto w = Call(kGetV4, "projectId=p&environment=dev");
  EXPECT_EQ(w.status(), 403);
  EXPECT_EQ(Message(w), "Read value denied");
}

}  // namespace
}  // namespace kolvarine::secretapi
