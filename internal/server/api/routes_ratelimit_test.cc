// The registered route groups with rate limiting on, over HTTP: authentication
// first, then the group's limit, with counts in the test Redis. The secret reads
// run against the secret-manager fixture with a permission that allows all
// (the secret routes' test rules, unnarrowed).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/ee/services/ratelimit/testing.h"
#include "internal/server/api/routes_fixture.h"
#include "internal/server/api/secretmanager/secret/routetest.h"
#include "internal/server/api/secretmanager_services.h"
#include "internal/server/server.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/smtest/fixture.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::api {
namespace {

using std::chrono::seconds;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The four secret reads, in turn.
constexpr const char* kReads[] = {
    "/api/v4/secrets/REF?projectId=proj-one&environment=dev",
    "/api/v4/secrets?projectId=proj-one&environment=dev",
    "/api/v3/secrets/raw?workspaceId=proj-one&environment=dev",
    "/api/v3/secrets/raw/REF?workspaceId=proj-one&environment=dev",
};

// Serves the registered routes from a real server on a loopback port, with a limiter that counts
// in Redis but takes its time from a manual clock. Tests move that clock instead of waiting, and
// compare the headers with the count stored under their own window.
class LimitedRoutesTest : public smtest::SecretsTest {
 protected:
  void SetUp() override {
    SecretsTest::SetUp();
    // A failed assertion or a skip in the base SetUp returns from that function alone, so its
    // outcome is checked before db_ is used here.
    if (db_ == nullptr || IsSkipped() || HasFatalFailure()) return;
    KV_REQUIRE_ENV(addr, "KV_TEST_REDIS_ADDR");
    auto c = redis::NewClient(addr, {});
    ASSERT_TRUE(c) << c.error().Text();
    redis_ = std::move(*c);
    // The clients of one test run share 127.0.0.1: each test counts in a window
    // of its own, 10 s in.
    start_ = ratelimit::testing::RandomWindowStart();
    clock_ = std::make_shared<ratelimit::testing::ManualClock>(start_ + seconds(10));

    const context::Context ctx = context::Context::Background();
    auto user = authtest::AddUser(db_->Primary(), smtest::kOrgOne);
    ASSERT_TRUE(user) << user.error().Text();
    const std::string secret = authtest::RandomHex(32);
    bearer_ = "Bearer " + authtest::Sign(authtest::UserClaims(*user, smtest::kOrgOne), secret);

    services_ = ServicesWithAuthenticator(logger_, db_.get(), secret);
    // The deleter does nothing because kms_ keeps ownership; a normal one would destroy the
    // service twice.
    std::shared_ptr<kms::Service> kms(kms_.get(), [](kms::Service*) {});
    services_->Platform.Project = project::NewService(ctx, logger_, {.DB = db_.get()});
    services_->SecretManager = NewSecretManagerServices(ctx, logger_, db_.get(), kms);
    // Replaces the permission service after the secret services are built and before
    // RegisterRoutes, which makes the handler's dependencies from what the services hold at that
    // moment.
    services_->SecretManager.SecretPermission = std::make_shared<secretapi::routetest::Rules>();
    // Proxy headers are not trusted, so the client is known by its socket address, and StoredCount
    // can look for 127.0.0.1.
    services_->Platform.RateLimit = ratelimit::NewService(
        logger_, {.redis = redis_, .enabled = true, .trust_proxy_headers = false, .clock = clock_});
    RegisterRoutes(router_, *services_, logger_);

    server::ServerOptions options;
    options.address = "127.0.0.1";
    options.io_threads = 1;
    options.handler_threads = 4;
    auto s = server::Server::Listen(options, router_.AsHandler(), logger_);
    ASSERT_TRUE(s) << s.error().Text();
    server_ = std::move(*s);
    server_->Start();
  }

  // The server stops first, so that no request is still counting when the counter is closed, and
  // the base fixture's database goes last. The null checks cover a SetUp that returned early.
  void TearDown() override {
    if (server_) server_->Shutdown(seconds(5));
    server_.reset();
    if (services_ && services_->Platform.RateLimit) {
      services_->Platform.RateLimit->counter()->Close();
    }
    SecretsTest::TearDown();
  }

  // A transport failure is recorded as a test failure and yields a default answer, so callers can
  // read the result without checking it.
  e2e::HTTPAnswer Send(const std::string& method, const std::string& target,
                       const std::string& authorization, const std::string& body = "") {
    Headers headers;
    if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    auto answer = e2e::Send(server_->port(), method, target, body, headers);
    EXPECT_TRUE(answer) << answer.error().Text();
    return answer.value_or(e2e::HTTPAnswer{});
  }
  e2e::HTTPAnswer Read(int i, const std::string& authorization) {
    // Cycles through the four routes, so a run of reads spreads evenly over them: i = 5 is the
    // second path.
    return Send("GET", kReads[i % 4], authorization);
  }
  e2e::HTTPAnswer Create(const std::string& authorization) {
    return Send("POST", "/api/v1/platform/projects", authorization, R"({"name":"n","orgId":"o"})");
  }

  // The loopback client's count in this test's window, "none" without a key.
  std::string StoredCount() const {
    std::string key = fmt::format("rate-limit:{{127.0.0.1:}}:{}", window());
    auto value = redis::AsOptionalString(redis_->Do(context::Context::Background(), {"GET", key}));
    // The first value_or turns a failed Redis call into an empty optional, and the second turns an
    // empty optional into "none", so both cases read alike.
    return value.value_or(std::nullopt).value_or("none");
  }
  // The start of the test's first window in Unix seconds. It stays the same when a test moves the
  // clock.
  int64_t window() const { return ratelimit::testing::UnixSeconds(start_); }

  std::shared_ptr<redis::Client> redis_;
  std::chrono::system_clock::time_point start_;
  std::shared_ptr<ratelimit::testing::ManualClock> clock_;
  std::string bearer_;
  std::shared_ptr<Services> services_;
  // Declared before server_, which is made from its handler, so the router is destroyed after the
  // server.
  server::Router router_;
  std::unique_ptr<server::Server> server_;
};

// The four routes draw on one allowance of 60. The first read leaves 59 and the sixtieth, i = 59,
// leaves 0.
TEST_F(LimitedRoutesTest, TheSixtyFirstSecretReadIsRefused) {
  for (int i = 0; i < 60; ++i) {
    auto a = Read(i, bearer_);
    ASSERT_EQ(a.status, 200) << kReads[i % 4] << ": " << a.body;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "60");
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(59 - i));
    EXPECT_EQ(a.Header("X-RateLimit-Reset"), std::to_string(window() + 60));
  }
  // One further read on each route shows that the refusal does not depend on the path.
  for (int i = 0; i < 4; ++i) {
    auto refused = Read(i, bearer_);
    EXPECT_EQ(refused.status, 429) << kReads[i];
    EXPECT_EQ(refused.Header("Content-Type"), "application/json");
    EXPECT_EQ(refused.body,
              R"({"statusCode":429,"message":"Rate limit exceeded. Please try again later."})");
    EXPECT_EQ(refused.Header("X-RateLimit-Limit"), "60");
    EXPECT_EQ(refused.Header("X-RateLimit-Remaining"), "0");
    // The clock stands 10 s into the window, so this value is not the 50 s left in it.
    EXPECT_EQ(refused.Header("Retry-After"), "60");
  }
  // The four refused reads were not added to the count.
  EXPECT_EQ(StoredCount(), "60");
}

// 70 reads per header value would exceed the limit of 60 if refusals were counted, yet they stay
// at 401 and do not turn into 429.
TEST_F(LimitedRoutesTest, RefusedAuthenticationIsNeitherLimitedNorCounted) {
  for (const std::string& authorization : {std::string(), std::string("Bearer abc")}) {
    for (int i = 0; i < 70; ++i) {
      auto a = Read(i, authorization);
      ASSERT_EQ(a.status, 401) << a.body;
      // An empty value means that the limiter did not run for this request.
      EXPECT_EQ(a.Header("X-RateLimit-Limit"), "");
    }
    auto create = Create(authorization);
    EXPECT_EQ(create.status, 401);
    EXPECT_EQ(create.Header("X-RateLimit-Limit"), "");
  }
  EXPECT_EQ(StoredCount(), "none");
  // After 2 x 71 = 142 refusals the first accepted read still finds the full allowance and leaves
  // 59.
  auto a = Read(0, bearer_);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("X-RateLimit-Remaining"), "59");
}

// The count belongs to the client, while the ceiling belongs to the route group: creation measures
// the shared count against 200 and secret reads measure it against 60.
TEST_F(LimitedRoutesTest, ProjectCreationAndSecretReadsShareOneCount) {
  for (int i = 0; i < 30; ++i) {
    auto a = Create(bearer_);
    ASSERT_EQ(a.status, 201) << a.body;
    EXPECT_EQ(a.Header("X-RateLimit-Limit"), "200");
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(199 - i));
  }
  for (int i = 0; i < 30; ++i) {
    auto a = Read(i, bearer_);
    ASSERT_EQ(a.status, 200) << a.body;
    // The 30 creations already count, so the first read leaves 60 - 30 - 1 = 29 and the thirtieth
    // leaves 0.
    EXPECT_EQ(a.Header("X-RateLimit-Remaining"), std::to_string(29 - i));
  }
  // With 60 counted, reads are refused, and this refusal adds nothing. Creation still has room:
  // 200 - 60 - 1 = 139, which brings the count to 61.
  EXPECT_EQ(Read(0, bearer_).status, 429);
  auto create = Create(bearer_);
  EXPECT_EQ(create.status, 201);
  EXPECT_EQ(create.Header("X-RateLimit-Remaining"), "139");
  // 30 s into the next window the 61 weigh half.
  clock_->Set(start_ + seconds(90));
  auto read = Read(1, bearer_);
  EXPECT_EQ(read.status, 200) << read.body;
  // Half of the previous window's 61 is 30.5, so this read leaves 60 - 30.5 - 1 = 28.5, reported
  // as 28.
  EXPECT_EQ(read.Header("X-RateLimit-Remaining"), "28");
  // StoredCount still looks at the first window's key, where the read just made in the next window
  // does not appear.
  EXPECT_EQ(StoredCount(), "61");
}

}  // namespace
}  // namespace kolvarine::api
