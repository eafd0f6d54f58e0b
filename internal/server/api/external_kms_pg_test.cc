// A secret read over HTTP from projects whose data keys live outside: one held by
// (fake) AWS KMS, one by (fake) Google Cloud KMS, both reached over verified TLS.
// The server is the real chain on a loopback port, with service tokens checked
// against the database; only the caller permission is the test's (it allows
// everything), since these reads are about the keys.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <boost/json/parse.hpp>

#include "cmd/kolvarine-seed/seed.h"
#include "internal/ee/services/externalkms/testing/fake_clouds.h"
#include "internal/libs/httpclient/client.h"
#include "internal/server/api/http_handler.h"
#include "internal/server/api/routes_fixture.h"
#include "internal/server/api/secretmanager_services.h"
#include "internal/server/server.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::api {
namespace {

namespace json = boost::json;
using externalkms::testing::FakeClouds;

// One object plays both parts, the service that resolves a caller's permission and the permission
// it resolves to, so no membership has to be set up for the service tokens.
class AllowAll final : public secretapi::PermissionService, public secretapi::SecretPermission {
 public:
  errutil::Result<std::shared_ptr<const secretapi::SecretPermission>> GetProjectPermission(
      const context::Context&, const secretapi::GetProjectPermissionArgs&) override {
    // The deleter does nothing because the object is already owned by the pointer stored in the
    // services; a normal one would delete it after the first request. The returned pointer is
    // therefore valid only as long as that owner lives.
    return std::shared_ptr<const secretapi::SecretPermission>(this, [](const auto*) {});
  }
  bool CanDescribeSecret(std::string_view, std::string_view, std::string_view,
                         const std::vector<std::string>&) const override {
    return true;
  }
  bool CanReadSecretValue(std::string_view, std::string_view, std::string_view,
                          const std::vector<std::string>&) const override {
    return true;
  }
};

// A view without a copy: the string behind `s` has to outlive the span.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class ExternalKmsRoutesTest : public smtest::FixtureTest {
 protected:
  void SetUp() override {
    FixtureTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it is checked here
    // before `db_` is used.
    if (db_ == nullptr || HasFatalFailure()) return;
    auto clouds = FakeClouds::Start();
    ASSERT_TRUE(clouds.has_value()) << clouds.error().Text();
    clouds_ = std::move(*clouds);
    external_ = clouds_->NewService(logger_);
    auto kms = kms::StartService(ctx_, logger_,
                                 kms::Deps{.db = db_.get(),
                                           .hsm = nullptr,
                                           .externalKms = external_,
                                           .config = {std::string(32, 'k'), "", false}},
                                 /*hsm_present=*/false);
    ASSERT_TRUE(kms.has_value()) << kms.error().Text();
    kms_ = std::move(*kms);

    const std::string auth_secret = authtest::RandomHex(32);
    std::shared_ptr<Services> services = ServicesWithAuthenticator(log_, db_.get(), auth_secret);
    // The routes get the same KMS service that HoldDataKeyWith uses to seal inputs and write
    // secrets, so both sides work with the same keys.
    services->Platform.KMS = kms_;
    services->Platform.Project = project::NewService(ctx_, log_, {.DB = db_.get()});
    services->SecretManager = NewSecretManagerServices(ctx_, log_, db_.get(), kms_);
    // Has to follow the assignment above, which replaces the whole SecretManager struct and would
    // overwrite a permission set earlier.
    services->SecretManager.SecretPermission = std::make_shared<AllowAll>();
    auto server =
        server::Server::Listen({.address = "127.0.0.1", .port = 0},
                               NewHTTPApplication(services, config::Config{}, log_), log_);
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
    server_->Start();
  }

  void TearDown() override {
    // Requests use the KMS service, and that service holds a raw pointer to the database, so they
    // are shut down in this order before the base fixture.
    if (server_) server_->Shutdown(std::chrono::seconds(5));
    if (kms_) kms_->Close();
    FixtureTest::TearDown();
  }

  // Gives `project` of `org` a data key that `provider` holds, under an external
  // key whose inputs the organisation's own data key protects, and writes the
  // secret HELD_BY (the provider's name) under it. Returns the external key.
  uuid::UUID HoldDataKeyWith(const std::string& project, const uuid::UUID& org,
                             const std::string& provider) {
    const std::string inputs = clouds_->Inputs(provider);
    auto org_pair = kms_->CreateCipherPairWithOrgDataKey(ctx_, org);
    EXPECT_TRUE(org_pair.has_value()) << org_pair.error().Text();
    // The provider's inputs are stored only in this sealed form. Opening the external key later
    // therefore needs the organisation's data key first, a dependency the depth-limit test turns
    // into a loop.
    auto sealed = org_pair->Encrypt(Bytes(inputs));
    EXPECT_TRUE(sealed.has_value());
    auto key = db_->Primary().QueryRow(
        ctx_, R"(INSERT INTO kms_keys (name, "orgId") VALUES ('ext', @org) RETURNING id)",
        {{"org", org}});
    EXPECT_TRUE(key.has_value()) << key.error().Text();
    const uuid::UUID key_id = *key->Get<uuid::UUID>("id");
    Exec(R"(INSERT INTO external_kms (provider, "encryptedProviderInputs", "kmsKeyId")
            VALUES (@provider, @inputs, @id))",
         {{"provider", provider}, {"inputs", *sealed}, {"id", key_id}});
    // The plain data key exists only in this function. The project row keeps the form encrypted by
    // the provider, so using the key again means asking the provider to open it.
    auto data_key = cipher::RandomBytes(32);
    auto held = external_->Encrypt(ctx_, provider, Bytes(inputs), data_key->span());
    EXPECT_TRUE(held.has_value()) << held.error().Text();
    Exec(R"(UPDATE projects SET "kmsSecretManagerKeyId" = @key,
            "kmsSecretManagerEncryptedDataKey" = @dataKey WHERE id = @id)",
         {{"key", key_id}, {"dataKey", *held}, {"id", project}});

    seed::SecretSpec secret;
    secret.Environment = "dev";
    secret.Key = "HELD_BY";
    secret.Value = provider;
    // Written after the project row was updated, so the secret is encrypted under the externally
    // held key and not under one the service would have chosen itself.
    auto written = seed::WriteSecrets(ctx_, logger_, *db_, *kms_, {project, {secret}});
    EXPECT_TRUE(written.has_value()) << written.error().Text();
    return key_id;
  }

  void Exec(std::string_view sql, const pg::Args& args) {
    auto done = db_->Primary().Exec(ctx_, sql, args);
    // Returns from this helper only; a caller continues after a failed statement.
    ASSERT_TRUE(done.has_value()) << done.error().Text();
  }

  // GET /api/v4/secrets/HELD_BY of `project` over HTTP with a service token of
  // the project.
  httpclient::Response ReadHeldBy(const std::string& project) {
    // A new token is added on every call, so reads do not depend on an earlier one.
    auto token = authtest::AddServiceToken(db_->Primary(), project);
    EXPECT_TRUE(token.has_value()) << token.error().Text();
    httpclient::Client client({});
    auto res =
        client.Do(ctx_, {.method = "GET",
                         .url = "http://127.0.0.1:" + std::to_string(server_->port()) +
                                "/api/v4/secrets/HELD_BY?projectId=" + project + "&environment=dev",
                         .headers = {{"Authorization", "Bearer " + token->token}},
                         .plain_http = true});
    EXPECT_TRUE(res.has_value()) << res.error().Text();
    return res ? std::move(*res) : httpclient::Response{};
  }

  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  // The services and the server log into `out_`, which the depth-limit test searches; the KMS
  // service was given the base fixture's `logger_` instead.
  logutil::Logger log_{std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo)};
  std::unique_ptr<FakeClouds> clouds_;
  std::shared_ptr<externalkms::Service> external_;
  std::shared_ptr<kms::Service> kms_;
  std::unique_ptr<server::Server> server_;
};

TEST_F(ExternalKmsRoutesTest, SecretsOfProjectsWhoseDataKeyIsHeldOutsideReadOverHttp) {
  struct Case {
    std::string project;
    uuid::UUID org;
    std::string provider;
  } cases[] = {{"proj-one", smtest::kOrgOne, "aws"}, {"proj-two", smtest::kOrgTwo, "gcp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    HoldDataKeyWith(c.project, c.org, c.provider);
  }
  // Counted after both projects are set up, which keeps calls made while sealing keys and writing
  // secrets out of the difference.
  const int aws_before = clouds_->aws->seen().kms_calls;
  const int gcp_before = clouds_->gcp->seen().kms_calls;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.provider);
    httpclient::Response res = ReadHeldBy(c.project);
    ASSERT_EQ(res.status, 200) << res.body.view();
    json::value answer = json::parse(res.body.view());
    EXPECT_EQ(answer.at("secret").at("secretKey").as_string(), "HELD_BY");
    EXPECT_EQ(answer.at("secret").at("secretValue").as_string(), c.provider);
  }
  // Each read opened its project's data key through the provider once.
  EXPECT_EQ(clouds_->aws->seen().kms_calls, aws_before + 1);
  // With one read per project, each counter has to grow by exactly one: no growth would mean the
  // key was opened without the provider, more would mean repeated calls.
  EXPECT_EQ(clouds_->gcp->seen().kms_calls, gcp_before + 1);
}

// The loop under test: the project's data key needs the external key, whose inputs need the
// organisation's data key, which after the update needs that same external key again. Without a
// depth limit this resolution would not end.
TEST_F(ExternalKmsRoutesTest, AnOrganisationWhoseDefaultKeyIsItsOwnExternalKeyEndsAtTheDepthLimit) {
  const uuid::UUID key = HoldDataKeyWith("proj-two", smtest::kOrgTwo, "gcp");
  // The read works before the update, so the later failure comes from the changed default key and
  // not from the setup.
  ASSERT_EQ(ReadHeldBy("proj-two").status, 200);
  Exec(R"(UPDATE organizations SET "kmsDefaultKeyId" = @key WHERE id = @org)",
       {{"key", key}, {"org", smtest::kOrgTwo}});
  // Taken after the successful read above, which calls the provider itself.
  const int gcp_before = clouds_->gcp->seen().kms_calls;

  httpclient::Response res = ReadHeldBy("proj-two");
  EXPECT_EQ(res.status, 500);
  json::value answer = json::parse(res.body.view());
  // The client sees only the fixed text for server errors, so the actual reason has to be looked
  // up in the captured log.
  EXPECT_EQ(answer.at("message").as_string(), "Something went wrong");
  bool logged = false;
  for (const std::string& line : out_->Lines()) {
    logged = logged || line.find("KMS: max recursion depth exceeded") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(clouds_->gcp->seen().kms_calls, gcp_before);  // the chain never reached the provider
}

}  // namespace
}  // namespace kolvarine::api
