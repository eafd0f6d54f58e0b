// The providers end to end against fake AWS and Google endpoints on loopback:
// the clients keep their real host names and verify the fakes' certificates,
// which a CA made for the test has issued.

#include "internal/ee/services/externalkms/service.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include <boost/json.hpp>

#include "internal/ee/services/externalkms/inputs.h"
#include "internal/ee/services/externalkms/testing/fake_aws.h"
#include "internal/ee/services/externalkms/testing/fake_gcp.h"
#include "internal/libs/httpclient/httptest/server.h"
#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::externalkms {
namespace {

namespace json = boost::json;
using httptest::ServerRequest;
using httptest::ServerResponse;
using testing::FakeAws;
using testing::FakeGcp;

constexpr char kSecret[] = "base-secret-key/+never-shown";
constexpr char kKeyName[] = "projects/p/locations/global/keyRings/r/cryptoKeys/k";

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string AccessKeyInputs(std::string_view secret = kSecret, std::string region = "us-east-1") {
  return json::serialize(json::object{
      {"credential",
       json::object{{"type", "access-key"},
                    {"data", json::object{{"accessKey", "AKIDBASE"}, {"secretKey", secret}}}}},
      {"awsRegion", region},
      {"kmsKeyId", "alias/data-keys"}});
}

std::string AssumeRoleInputs(std::string role, std::string external_id) {
  return json::serialize(json::object{
      {"credential",
       json::object{{"type", "assume-role"},
                    {"data", json::object{{"assumeRoleArn", role}, {"externalId", external_id}}}}},
      {"awsRegion", "us-east-1"},
      {"kmsKeyId", "alias/data-keys"}});
}

// Answers as the EC2 instance metadata service and a container agent would.
ServerResponse Metadata(const ServerRequest& r) {
  const std::string creds =
      R"({"Code":"Success","AccessKeyId":"AKIDMETA","SecretAccessKey":"meta-secret","Token":"meta-token"})";
  if (r.method == "PUT" && r.target == "/latest/api/token" &&
      r.Header("X-aws-ec2-metadata-token-ttl-seconds") == "21600") {
    return {.body = "imds-token"};
  }
  const bool token = r.Header("X-aws-ec2-metadata-token") == "imds-token";
  if (token && r.target == "/latest/meta-data/iam/security-credentials/")
    return {.body = "role-x\n"};
  if (token && r.target == "/latest/meta-data/iam/security-credentials/role-x")
    return {.body = creds};
  if (r.target == "/creds" && r.Header("Authorization") == "Bearer container-token") {
    return {.body = creds};
  }
  return {.status = 401};
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = httptest::TestCA::Create("externalkms test CA");
    ASSERT_TRUE(ca.has_value()) << ca.error().Text();
    ca_ = std::make_unique<httptest::TestCA>(std::move(*ca));
    auto aws = FakeAws::Start(*ca_);
    ASSERT_TRUE(aws.has_value()) << aws.error().Text();
    aws_ = std::move(*aws);
    auto gcp = FakeGcp::Start(*ca_);
    ASSERT_TRUE(gcp.has_value()) << gcp.error().Text();
    gcp_ = std::move(*gcp);
    auto metadata = httptest::Server::Start(Metadata, std::nullopt);
    ASSERT_TRUE(metadata.has_value());
    metadata_ = std::move(*metadata);

    aws_->AddKey("AKIDBASE", kSecret);
    aws_->AddKey("AKIDMETA", "meta-secret", "meta-token");
    aws_->AddKmsKey("alias/data-keys");
    aws_->AddRole("arn:aws:iam::123456789012:role/with-id", "ext-123");
    aws_->AddRole("arn:aws:iam::123456789012:role/without-id");
    gcp_->AddKey(kKeyName);
    // Nothing here may reach the real metadata addresses.
    env_ = {{"AWS_EC2_METADATA_DISABLED", "true"}, {"HOME", "/nonexistent"}};
  }

  httpclient::Transport Transport(const std::string& ca_pem) const {
    httpclient::Transport t{.ca_pem = ca_pem, .connect_to = aws_->ConnectTo()};
    for (const std::string& entry : gcp_->ConnectTo()) t.connect_to.push_back(entry);
    t.connect_to.push_back(metadata_->ConnectTo("169.254.169.254", 80));
    t.connect_to.push_back(metadata_->ConnectTo("169.254.170.2", 80));
    return t;
  }

  std::shared_ptr<Service> NewService(std::string ca_pem = "") {
    auto env = env_;
    auto s = externalkms::NewService(
        ctx_, logutil::Logger(std::make_shared<logutil::JSONHandler>(log_, logutil::Level::kDebug)),
        Deps{.transport = Transport(ca_pem.empty() ? ca_->cert_pem() : ca_pem),
             .environment = [env](std::string_view name) -> std::optional<std::string> {
               auto it = env.find(std::string(name));
               if (it == env.end()) return std::nullopt;
               return it->second;
             }});
    EXPECT_TRUE(s.has_value());
    return *s;
  }

  // Encrypts through `type`, then decrypts the result, which must give the data.
  void RoundTrip(std::string_view type, const std::string& inputs) {
    auto service = NewService();
    const std::string data = "32 bytes of a project's data key";
    auto blob = service->Encrypt(ctx_, type, Bytes(inputs), Bytes(data));
    ASSERT_TRUE(blob.has_value()) << blob.error().Text();
    EXPECT_NE(std::string(blob->begin(), blob->end()), data);
    auto plain = service->Decrypt(ctx_, type, Bytes(inputs), *blob);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), data);
  }

  std::string GcpInputs(const std::function<void(json::object&)>& edit = {}) {
    json::value credential = json::parse(gcp_->ServiceAccountJson());
    if (edit) edit(credential.as_object());
    return json::serialize(
        json::object{{"credential", credential}, {"gcpRegion", "global"}, {"keyName", kKeyName}});
  }

  std::string WriteFile(const std::string& text) {
    std::string path = ::testing::TempDir() + "extkms-" + std::to_string(files_++) + "-" +
                       std::to_string(::getpid());
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path;
  }
  void TearDown() override {
    for (const std::string& p : paths_) std::remove(p.c_str());
  }

  context::Context ctx_ = context::Context::Background();
  std::shared_ptr<logutil::MemoryWriter> log_ = std::make_shared<logutil::MemoryWriter>();
  std::unique_ptr<httptest::TestCA> ca_;
  std::unique_ptr<FakeAws> aws_;
  std::unique_ptr<FakeGcp> gcp_;
  std::unique_ptr<httptest::Server> metadata_;
  std::map<std::string, std::string> env_;
  std::vector<std::string> paths_;
  int files_ = 0;
};

TEST_F(ServiceTest, AwsStaticKeysSignEachCall) {
  RoundTrip("aws", AccessKeyInputs());
  FakeAws::Seen seen = aws_->seen();
  ASSERT_EQ(seen.kms_calls, 2);
  EXPECT_EQ(seen.kms_signed_headers[1], "content-type;host;x-amz-date;x-amz-target");
  EXPECT_EQ(seen.kms_tokens[1], "");
  EXPECT_TRUE(seen.sts_forms.empty());
}

TEST(InputsTest, KeysMatchWithoutRegardToLetterCase) {
  const std::string exact = R"({"Credential":{"Type":"assume-role","Data":{"AccessKey":"a",
    "SecretKey":"s","AssumeRoleArn":"arn","ExternalID":"e"}},"AwsRegion":"r","KmsKeyID":"k"})";
  const std::string lower = R"({"credential":{"type":"assume-role","data":{"accessKey":"a",
    "secretKey":"s","assumeRoleArn":"arn","externalId":"e","unknown":1}},"awsRegion":"r",
    "kmsKeyId":"k","kmsKeyID":null})";
  for (const std::string& text : {exact, lower}) {
    auto c = DecodeAwsConfig(Bytes(text));
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ(c->Credential.Type, "assume-role");
    EXPECT_EQ(c->Credential.Data.AccessKey, "a");
    EXPECT_EQ(c->Credential.Data.SecretKey.view(), "s");
    EXPECT_EQ(c->Credential.Data.AssumeRoleArn, "arn");
    EXPECT_EQ(c->Credential.Data.ExternalID, "e");
    EXPECT_EQ(c->AwsRegion, "r");
    EXPECT_EQ(c->KmsKeyID, "k");
  }
  auto g = DecodeGcpConfig(Bytes(R"({"CREDENTIAL":{"Token_URI":"t","private_key":"pk"},
    "gcpregion":"x","KEYNAME":"n"})"));
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_EQ(g->Credential.token_uri, "t");
  EXPECT_EQ(g->Credential.private_key.view(), "pk");
  EXPECT_EQ(g->KeyName, "n");
}

TEST_F(ServiceTest, AssumeRoleSendsTheExternalIdOnlyWhenSet) {
  env_["AWS_ACCESS_KEY_ID"] = "AKIDBASE";
  env_["AWS_SECRET_ACCESS_KEY"] = kSecret;
  RoundTrip("aws", AssumeRoleInputs("arn:aws:iam::123456789012:role/with-id", "ext-123"));
  RoundTrip("aws", AssumeRoleInputs("arn:aws:iam::123456789012:role/without-id", ""));

  FakeAws::Seen seen = aws_->seen();
  ASSERT_EQ(seen.sts_forms.size(), 4u);  // one AssumeRole per call
  EXPECT_EQ(seen.sts_forms[0].at("ExternalId"), "ext-123");
  EXPECT_EQ(seen.sts_forms[0].at("DurationSeconds"), "900");
  EXPECT_TRUE(seen.sts_forms[0].at("RoleSessionName").starts_with("kolvarine-"));
  EXPECT_EQ(seen.sts_forms[2].count("ExternalId"), 0u);
  // KMS was called with the assumed role's temporary keys, token signed.
  ASSERT_EQ(seen.kms_calls, 4);
  EXPECT_EQ(seen.kms_signed_headers[0],
            "content-type;host;x-amz-date;x-amz-security-token;x-amz-target");
  EXPECT_FALSE(seen.kms_tokens[0].empty());
}

// Every source of the default chain yields the keys that sign AssumeRole.
TEST_F(ServiceTest, AssumeRoleTakesItsKeysFromTheDefaultChain) {
  aws_->AddWebIdentity("arn:aws:iam::123456789012:role/web", "oidc-token");
  aws_->AddRole("arn:aws:iam::123456789012:role/web");
  const std::string credentials = WriteFile(
      "[default]\naws_access_key_id = AKIDOTHER\n[team]\naws_access_key_id=AKIDBASE\n"
      "aws_secret_access_key = " +
      std::string(kSecret) + "\n");
  const std::string token_file = WriteFile("oidc-token\n");
  const std::string auth_file = WriteFile("Bearer container-token");
  const std::string full_uri = "http://127.0.0.1:" + std::to_string(metadata_->port()) + "/creds";
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string role;
  } cases[] = {
      {"environment",
       {{"AWS_ACCESS_KEY_ID", "AKIDMETA"},
        {"AWS_SECRET_ACCESS_KEY", "meta-secret"},
        {"AWS_SESSION_TOKEN", "meta-token"}},
       "without-id"},
      {"web identity",
       {{"AWS_ROLE_ARN", "arn:aws:iam::123456789012:role/web"},
        {"AWS_WEB_IDENTITY_TOKEN_FILE", token_file}},
       "without-id"},
      {"shared credentials file",
       {{"AWS_SHARED_CREDENTIALS_FILE", credentials}, {"AWS_PROFILE", "team"}},
       "without-id"},
      {"container endpoint",
       {{"AWS_CONTAINER_CREDENTIALS_FULL_URI", full_uri},
        {"AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", auth_file}},
       "without-id"},
      {"instance metadata", {{"AWS_EC2_METADATA_DISABLED", "false"}}, "without-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [k, v] : c.env) env_[k] = v;
    RoundTrip("aws", AssumeRoleInputs("arn:aws:iam::123456789012:role/" + c.role, ""));
    for (const auto& [k, v] : c.env) env_.erase(k);
    env_["AWS_EC2_METADATA_DISABLED"] = "true";
  }
  EXPECT_GE(metadata_->requests(), 2 + 3 * 2);  // container twice, IMDS three requests twice
}

TEST_F(ServiceTest, GcpTradesASignedAssertionForEachCall) {
  RoundTrip("gcp", GcpInputs());
  // Empty URLs pass the check; the token goes to Google's default endpoint.
  RoundTrip("gcp", GcpInputs([](json::object& c) {
              c["auth_uri"] = "";
              c["token_uri"] = "";
            }));
  FakeGcp::Seen seen = gcp_->seen();
  EXPECT_EQ(seen.token_requests, 4);
  ASSERT_EQ(seen.kms_calls, 4);
  EXPECT_EQ(seen.kms_paths[0], std::string("/v1/") + kKeyName + ":encrypt");
  EXPECT_EQ(seen.kms_paths[1], std::string("/v1/") + kKeyName + ":decrypt");
  EXPECT_EQ(seen.jwt_headers[0], R"({"alg":"RS256","typ":"JWT","kid":"0123456789abcdef"})");
}

// Each failure has its text; none repeats a secret of the inputs.
TEST_F(ServiceTest, FailuresNameTheStepAndNoSecret) {
  env_["AWS_ACCESS_KEY_ID"] = "AKIDBASE";
  env_["AWS_SECRET_ACCESS_KEY"] = kSecret;
  const std::string private_key =
      std::string(json::parse(gcp_->ServiceAccountJson()).at("private_key").as_string());
  struct Case {
    std::string name, type, inputs, want;
  } cases[] = {
      {"provider type in upper case", "AWS", AccessKeyInputs(),
       "unsupported external KMS provider: AWS"},
      {"not JSON", "aws", std::string(R"({"credential":{"data":{"secretKey":")") + kSecret,
       "parsing AWS KMS config: invalid JSON at byte 64: incomplete JSON"},
      {"wrong JSON type", "aws", R"({"credential":{"data":{"secretKey":12}}})",
       "parsing AWS KMS config: Credential.Data.SecretKey: expected a string, got a number"},
      {"unknown credential type", "aws",
       R"({"credential":{"type":"session"},"awsRegion":"us-east-1"})",
       "building AWS config: unsupported AWS credential type: session"},
      {"region that is no host label", "aws", AccessKeyInputs(kSecret, "evil.example/"),
       "building AWS config: invalid AWS region"},
      {"wrong secret key", "aws", AccessKeyInputs("not-the-secret"),
       "AWS KMS decrypt: KMS Decrypt: status 400: InvalidSignatureException: signature mismatch"},
      {"role not granted", "aws", AssumeRoleInputs("arn:aws:iam::123456789012:role/nope", ""),
       "AWS KMS decrypt: assuming role: STS AssumeRole: status 403: AccessDenied: not authorized"},
      {"external id missing", "aws", AssumeRoleInputs("arn:aws:iam::123456789012:role/with-id", ""),
       "AWS KMS decrypt: assuming role: STS AssumeRole: status 403: AccessDenied: external id "
       "mismatch"},
      {"GCP inputs not JSON", "gcp", "[",
       "parsing GCP KMS config: invalid JSON at byte 1: incomplete JSON"},
      {"token URI over plain HTTP", "gcp",
       GcpInputs([](json::object& c) { c["token_uri"] = "http://oauth2.googleapis.com/token"; }),
       "invalid token_uri: URL must use HTTPS"},
      {"auth URI on a look-alike host", "gcp", GcpInputs([](json::object& c) {
         c["auth_uri"] = "https://accounts.google.com.evil.example/";
       }),
       "invalid auth_uri: URL host must be googleapis.com or google.com, or a subdomain of one of "
       "them"},
      {"token URI with user info", "gcp", GcpInputs([](json::object& c) {
         c["token_uri"] = "https://oauth2.googleapis.com@evil.example/";
       }),
       "invalid token_uri: URL host must be googleapis.com or google.com, or a subdomain of one of "
       "them"},
      {"not a service account", "gcp",
       GcpInputs([](json::object& c) { c["type"] = "authorized_user"; }),
       "creating GCP KMS client: credential type must be \"service_account\""},
      {"unreadable private key", "gcp",
       GcpInputs([](json::object& c) { c["private_key"] = "-----BEGIN PRIVATE KEY-----\nAAAA"; }),
       "creating GCP KMS client: private_key: not a PEM private key"},
      {"key name that changes the path", "gcp",
       GcpInputs().replace(GcpInputs().find(kKeyName), std::strlen(kKeyName),
                           "projects/p/locations/l/keyRings/r/cryptoKeys/k/../../x"),
       "GCP KMS decrypt: key name must have the form "
       "projects/*/locations/*/keyRings/*/cryptoKeys/*"},
  };
  auto service = NewService();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plain = service->Decrypt(ctx_, c.type, Bytes(c.inputs), Bytes("blob"));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().Text(), c.want);
    EXPECT_EQ(plain.error().Text().find(kSecret), std::string::npos);
    EXPECT_EQ(plain.error().Text().find("PRIVATE KEY"), std::string::npos);
  }
  EXPECT_EQ(gcp_->seen().token_requests, 0);  // the key name was refused before any exchange
  for (const std::string& line : log_->Lines()) {
    EXPECT_EQ(line.find(kSecret), std::string::npos);
    EXPECT_EQ(line.find(private_key.substr(40, 40)), std::string::npos);
  }
}

TEST_F(ServiceTest, ChainSettingsThatCannotBeUsedFailTheBaseConfig) {
  const std::string config = WriteFile("[profile sso]\nsso_session = corp\n");
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"AWS_PROFILE", "missing"}}, "failed to get shared config profile, missing"},
      {{{"AWS_PROFILE", "sso"}, {"AWS_CONFIG_FILE", config}},
       "shared profile sso: sso_session is not supported; give it static keys"},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://metadata.evil.example/creds"}},
       "container credentials URL must use HTTPS, or plain HTTP to a loopback or container agent "
       "address"},
      {{},
       "no AWS credentials found in the environment, shared files or container settings, and "
       "instance metadata is disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    for (const auto& [k, v] : c.env) env_[k] = v;
    auto plain = NewService()->Decrypt(
        ctx_, "aws", Bytes(AssumeRoleInputs("arn:aws:iam::123456789012:role/without-id", "")),
        Bytes("blob"));
    for (const auto& [k, v] : c.env) env_.erase(k);
    ASSERT_FALSE(plain.has_value());
    const std::string prefix = c.env.empty() ? "AWS KMS decrypt: resolving source credentials: "
                                             : "building AWS config: loading base AWS config: ";
    EXPECT_EQ(plain.error().Text(), prefix + c.want);
  }
}

TEST_F(ServiceTest, ProvidersTrustOnlyTheConfiguredAuthorities) {
  auto other = httptest::TestCA::Create("not the fakes' CA");
  ASSERT_TRUE(other.has_value());
  auto service = NewService(other->cert_pem());
  auto aws = service->Decrypt(ctx_, "aws", Bytes(AccessKeyInputs()), Bytes("blob"));
  ASSERT_FALSE(aws.has_value());
  EXPECT_EQ(aws.error().Text().rfind("AWS KMS decrypt: POST https://kms.us-east-1.amazonaws.com: "
                                     "SSL certificate problem",
                                     0),
            0u)
      << aws.error().Text();
  auto gcp = service->Decrypt(ctx_, "gcp", Bytes(GcpInputs()), Bytes("blob"));
  ASSERT_FALSE(gcp.has_value());
  EXPECT_EQ(gcp.error().Text().rfind("GCP KMS decrypt: fetching access token: POST "
                                     "https://oauth2.googleapis.com: SSL certificate problem",
                                     0),
            0u)
      << gcp.error().Text();
  EXPECT_EQ(gcp_->seen().token_requests, 0);
}

}  // namespace
}  // namespace kolvarine::externalkms
