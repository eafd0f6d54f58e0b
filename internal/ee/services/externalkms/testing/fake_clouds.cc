/*
 * Sets up one test world for both clouds: Start creates the CA, starts the two fakes with
 * certificates from it, and registers the keys, role and key names they will accept. NewService
 * then builds a service whose transport and environment lead to those fakes, and Inputs writes the
 * matching provider settings as JSON. The same literals appear in all three places, so a
 * credential changed in one must be changed in the others.
 */
#include "internal/ee/services/externalkms/testing/fake_clouds.h"

#include <boost/json.hpp>

namespace kolvarine::externalkms::testing {
namespace {

namespace json = boost::json;
constexpr char kRole[] = "arn:aws:iam::000000000000:role/data-keys";
constexpr char kKeyName[] = "projects/p/locations/global/keyRings/r/cryptoKeys/data-keys";

}  // namespace

errutil::Result<std::unique_ptr<FakeClouds>> FakeClouds::Start() {
  auto out = std::make_unique<FakeClouds>();
  auto ca = httptest::TestCA::Create("fake clouds CA");
  if (!ca) return errutil::Fail(ca.error());
  // The CA moves to its final place first, because both fakes are started from it and NewService
  // later reads its certificate.
  out->ca = std::make_unique<httptest::TestCA>(std::move(*ca));
  auto aws = FakeAws::Start(*out->ca);
  if (!aws) return errutil::Fail(aws.error());
  out->aws = std::move(*aws);
  out->aws->AddKey("AKIDFAKE", "fake-secret-key");
  out->aws->AddKmsKey("alias/data-keys");
  out->aws->AddKey("AKIDENVIRONMENT", "environment-secret-key");
  out->aws->AddRole(kRole, "fake-external-id");
  auto gcp = FakeGcp::Start(*out->ca);
  if (!gcp) return errutil::Fail(gcp.error());
  out->gcp = std::move(*gcp);
  out->gcp->AddKey(kKeyName);
  return out;
}

std::shared_ptr<Service> FakeClouds::NewService(const logutil::Logger& logger) const {
  httpclient::Transport t{.ca_pem = ca->cert_pem(), .connect_to = aws->ConnectTo()};
  // One transport carries the entries of both fakes, so the same service reaches either cloud.
  for (const std::string& entry : gcp->ConnectTo()) t.connect_to.push_back(entry);
  auto s = externalkms::NewService(
      context::Context::Background(), logger,
      Deps{.transport = std::move(t),
           .environment = [](std::string_view name) -> std::optional<std::string> {
             if (name == "AWS_EC2_METADATA_DISABLED") return "true";
             if (name == "AWS_ACCESS_KEY_ID") return "AKIDENVIRONMENT";
             if (name == "AWS_SECRET_ACCESS_KEY") return "environment-secret-key";
             // Other variables read as unset, so the process's real AWS settings cannot leak into
             // a test.
             return std::nullopt;
           }});
  // A failed construction becomes a null pointer and its error is dropped, so callers need a null
  // check.
  return s ? *s : nullptr;
}

std::string FakeClouds::Inputs(std::string_view provider) const {
  if (provider == "aws") {
    return json::serialize(json::object{
        {"credential", json::object{{"type", "access-key"},
                                    {"data", json::object{{"accessKey", "AKIDFAKE"},
                                                          {"secretKey", "fake-secret-key"}}}}},
        {"awsRegion", aws->region()},
        {"kmsKeyId", "alias/data-keys"}});
  }
  if (provider == "aws-assume-role") {
    return json::serialize(json::object{
        {"credential", json::object{{"type", "assume-role"},
                                    {"data", json::object{{"assumeRoleArn", kRole},
                                                          {"externalId", "fake-external-id"}}}}},
        {"awsRegion", aws->region()},
        {"kmsKeyId", "alias/data-keys"}});
  }
  // Every other provider string ends up here, not just "gcp". The account file is parsed again so
  // that it nests as an object, not as a quoted string.
  return json::serialize(json::object{{"credential", json::parse(gcp->ServiceAccountJson())},
                                      {"gcpRegion", "global"},
                                      {"keyName", kKeyName}});
}

}  // namespace kolvarine::externalkms::testing
