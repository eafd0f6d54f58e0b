// The real kolvarine-api with an HSM configured: SoftHSM2 as the PKCS#11 module,
// with a token of the test's own in a temporary folder.

#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "cmd/kolvarine-seed/seed.h"
#include "cmd/kolvarine/e2e/server_fixture.h"
#include "internal/ee/services/hsm/hsmtest/softhsm.h"
#include "internal/ee/services/hsm/service.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/service.h"

namespace kolvarine::e2e {
namespace {

// The server's settings name the token by slot, its PIN and the key label; the
// keys are made by the first start.
class HsmServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    KV_REQUIRE_SOFTHSM(module);
    module_ = module;
    auto softhsm = hsmtest::SoftHsm::Create();
    ASSERT_TRUE(softhsm.has_value()) << softhsm.error().Text();
    softhsm_ = std::move(*softhsm);
    auto token = softhsm_->InitToken("kv-e2e");
    ASSERT_TRUE(token.has_value()) << token.error().Text();
    token_ = *token;
    settings_.merge(softhsm_->ServerSettings(module_, token_, "kv-root"));
  }

  // The HSM service over the same token, in this process.
  std::shared_ptr<hsm::Service> StartedHsm() {
    softhsm_->UseInThisProcess();
    auto service =
        hsm::Service::NewService({.LibPath = module_,
                                  .Slot = token_.slot,
                                  .TokenLabel = "",
                                  .Pin = cipher::SecretBytes(std::string_view(token_.pin)),
                                  .KeyLabel = settings_["HSM_KEY_LABEL"]});
    EXPECT_TRUE(service.has_value()) << service.error().Text();
    if (!service) return nullptr;
    auto started = (*service)->StartService();
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    return started ? std::move(*service) : nullptr;
  }

  std::string module_;
  std::unique_ptr<hsmtest::SoftHsm> softhsm_;
  hsmtest::TestToken token_;
};

// The HSM starts before the wiring, the root key is wrapped in the token, and a
// restart unwraps it again. The PIN is in no line.
TEST_F(HsmServerTest, ConfiguredHsmWrapsTheRootKeyAcrossRestarts) {
  for (const char* start : {"first start", "restart"}) {
    auto server = StartServer();
    ASSERT_NE(server, nullptr) << start;
    server->Signal(SIGTERM);
    EXPECT_EQ(server->Wait(kStopTimeout), std::optional<int>(0)) << start;
    std::vector<std::string> lines = server->Lines();
    std::vector<std::string> msgs = Messages(lines);
    auto at = [&](const std::string& msg) {
      return std::find(msgs.begin(), msgs.end(), msg) - msgs.begin();
    };
    const long end = static_cast<long>(msgs.size());
    ASSERT_LT(at("HSM service started"), end) << start;
    ASSERT_LT(at("KMS root key loaded"), end) << start;
    EXPECT_LT(at("HSM service started"), at("KMS root key loaded")) << start;
    EXPECT_LT(at("KMS root key loaded"), at("HTTP server listening")) << start;
    EXPECT_EQ(Field(lines[at("KMS root key loaded")], "encryptionStrategy"), "HSM") << start;
    EXPECT_EQ(at("closing HSM"), end) << start;  // closed without error
    for (const auto& line : lines) EXPECT_EQ(line.find(token_.pin), std::string::npos) << line;
  }
  auto db = db_->NewDB();
  auto row = db->Primary().QueryRow(
      context::Context::Background(),
      R"(SELECT "encryptionStrategy", length("encryptedRootKey") AS size FROM kms_root_config)");
  ASSERT_TRUE(row.has_value()) << row.error().Text();
  EXPECT_EQ(row->Get<std::string>("encryptionStrategy").value_or(""), "HSM");
  EXPECT_EQ(row->Get<int32_t>("size").value_or(0), 96);
}

TEST_F(HsmServerTest, WrongPinEndsTheStartWithoutThePin) {
  const std::string wrong_pin = "wrong-" + RandomHex(6);
  settings_["HSM_PIN"] = wrong_pin;
  settings_["PORT"] = "1";  // never reached
  auto child = Spawn(settings_);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(kStopTimeout), std::optional<int>(1));
  std::vector<std::string> lines = child->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(Field(lines.back(), "msg"), "failed to initialize HSM");
  EXPECT_EQ(Field(lines.back(), "error"), "HSM: configuring PKCS#11: C_Login: CKR_PIN_INCORRECT");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(wrong_pin), std::string::npos) << line;
    EXPECT_EQ(line.find(token_.pin), std::string::npos) << line;
  }
}

// A secret written under a project data key whose root key only the token can
// unwrap: the server unwraps it at start and answers the secret's value.
TEST_F(HsmServerTest, ASecretIsReadThroughTheHsmWrappedRootKey) {
  auto db = db_->NewDB();
  const auto ctx = context::Context::Background();
  auto org = authtest::AddOrganization(db->Primary(), "HSM Org");
  ASSERT_TRUE(org.has_value()) << org.error().Text();
  auto user = authtest::AddUser(db->Primary(), org->id);
  ASSERT_TRUE(user.has_value()) << user.error().Text();
  const uuid::UUID env = uuid::UUID::NewRandom(), membership = uuid::UUID::NewRandom();
  for (std::string_view sql : {
           R"(INSERT INTO projects (id, name, slug, "orgId", type)
              VALUES ('hsm-project', 'HSM Project', 'hsm', @org, 'secret-manager'))",
           R"(INSERT INTO project_environments (id, name, slug, position, "projectId")
              VALUES (@env, 'Development', 'dev', 1, 'hsm-project'))",
           R"(INSERT INTO secret_folders (name, "envId") VALUES ('root', @env))",
           R"(INSERT INTO memberships (id, scope, "scopeOrgId", "scopeProjectId", "actorUserId")
              VALUES (@membership, 'project', @org, 'hsm-project', @user))",
           R"(INSERT INTO membership_roles ("membershipId", role) VALUES (@membership, 'viewer'))",
       }) {
    auto done = db->Primary().Exec(
        ctx, sql, {{"org", org->id}, {"env", env}, {"membership", membership}, {"user", user->id}});
    ASSERT_TRUE(done.has_value()) << done.error().Text();
  }

  {
    // Key management of the test's own on the token makes the HSM root key and
    // the project's data key, and writes the secret under them.
    std::shared_ptr<hsm::Service> hsm = StartedHsm();
    ASSERT_NE(hsm, nullptr);
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
        std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
    kms::Deps deps;
    deps.db = db.get();
    deps.hsm = hsm;
    deps.config.ENCRYPTION_KEY = settings_["ENCRYPTION_KEY"];
    auto kms = kms::StartService(ctx, logger, std::move(deps), /*hsm_present=*/true);
    ASSERT_TRUE(kms.has_value()) << kms.error().Text();
    auto file = seed::ParseSeedFile(R"({"projectId": "hsm-project", "secrets": [
        {"environment": "dev", "key": "DB_PASSWORD", "value": "unwrapped-by-the-token"}]})");
    ASSERT_TRUE(file.has_value()) << file.error().Text();
    auto written = seed::WriteSecrets(ctx, logger, *db, **kms, *file);
    ASSERT_TRUE(written.has_value()) << written.error().Text();
    (*kms)->Close();
    ASSERT_TRUE(hsm->Close().has_value());
  }
  auto row = db->Primary().QueryRow(ctx, R"(SELECT "encryptionStrategy" FROM kms_root_config)");
  ASSERT_TRUE(row.has_value()) << row.error().Text();
  EXPECT_EQ(row->Get<std::string>("encryptionStrategy").value_or(""), "HSM");

  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  const std::string bearer =
      "Bearer " + authtest::Sign(authtest::UserClaims(*user, org->id), settings_["AUTH_SECRET"]);
  HTTPAnswer a = Do("GET", "/api/v4/secrets/DB_PASSWORD?projectId=hsm-project&environment=dev", "",
                    {{"Authorization", bearer}});
  ASSERT_EQ(a.status, 200) << a.body;
  boost::system::error_code ec;
  auto answer = boost::json::parse(a.body, ec);
  ASSERT_FALSE(ec) << a.body;
  EXPECT_EQ(answer.at("secret").at("secretKey"), "DB_PASSWORD");
  EXPECT_EQ(answer.at("secret").at("secretValue"), "unwrapped-by-the-token");
}

}  // namespace
}  // namespace kolvarine::e2e
