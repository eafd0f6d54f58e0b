#include "internal/ee/services/externalkms/aws/sts.h"

#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/sigv4.h"
#include "internal/ee/services/externalkms/aws/xml.h"

namespace kolvarine::externalkms::aws {
namespace {

using errutil::Err;
using errutil::Fail;

constexpr std::string_view kFormType = "application/x-www-form-urlencoded; charset=utf-8";

void AddParam(cipher::SecretBytes& body, std::string_view name, std::string_view value) {
  if (!body.empty()) body.Append("&");
  body.Append(name);
  body.Append("=");
  httpclient::AppendFormEscaped(value, body);
}

// The parameters in the order SigV4's examples use (sorted by name).
cipher::SecretBytes FormBody(std::string_view action, const AssumeRoleInput& input,
                             const cipher::SecretBytes* token) {
  cipher::SecretBytes body;
  AddParam(body, "Action", action);
  AddParam(body, "DurationSeconds", std::to_string(kSessionSeconds));
  if (!input.external_id.empty()) AddParam(body, "ExternalId", input.external_id);
  AddParam(body, "RoleArn", input.role_arn);
  AddParam(body, "RoleSessionName", input.session_name);
  AddParam(body, "Version", "2011-06-15");
  if (token != nullptr) AddParam(body, "WebIdentityToken", token->view());
  return body;
}

// The credentials of a successful answer, or the error of a failed one.
errutil::Result<Credentials> ReadAnswer(std::string_view action,
                                        const errutil::Result<httpclient::Response>& res) {
  if (!res) return Fail(res.error());
  auto xml = XmlLeaves::Parse(res->body.view());
  if (res->status != 200) {
    std::string code = "unknown error", message;
    if (xml) {
      if (auto* c = xml->Find("Error/Code")) code = httpclient::Excerpt(c->view(), 100);
      if (auto* m = xml->Find("Error/Message")) message = ": " + httpclient::Excerpt(m->view());
    }
    return Fail(errutil::Errorf("STS {}: status {}: {}{}", action, res->status, code, message));
  }
  if (!xml) return Fail(errutil::Wrapf(xml.error(), "STS {}: reading answer", action));
  const cipher::SecretBytes* id = xml->Find("Credentials/AccessKeyId");
  const cipher::SecretBytes* secret = xml->Find("Credentials/SecretAccessKey");
  const cipher::SecretBytes* token = xml->Find("Credentials/SessionToken");
  if (id == nullptr || secret == nullptr || token == nullptr || id->empty() || secret->empty()) {
    return Fail(errutil::Errorf("STS {}: answer has no credentials", action));
  }
  return Credentials{std::string(id->view()), *secret, *token};
}

}  // namespace

errutil::Result<Credentials> AssumeRole(const context::Context& ctx, httpclient::Client& http,
                                        std::string_view region, const Credentials& base,
                                        const AssumeRoleInput& input) {
  httpclient::Request req = SignedPost(
      ServiceHost("sts", region), region, "sts", base, {{"Content-Type", std::string(kFormType)}},
      FormBody("AssumeRole", input, nullptr), std::chrono::system_clock::now());
  return ReadAnswer("AssumeRole", http.Do(ctx, req));
}

errutil::Result<Credentials> AssumeRoleWithWebIdentity(const context::Context& ctx,
                                                       httpclient::Client& http,
                                                       std::string_view region,
                                                       const AssumeRoleInput& input,
                                                       const cipher::SecretBytes& token) {
  httpclient::Request req{.method = "POST",
                          .url = "https://" + ServiceHost("sts", region) + "/",
                          .headers = {{"Content-Type", std::string(kFormType)}},
                          .body = FormBody("AssumeRoleWithWebIdentity", input, &token)};
  return ReadAnswer("AssumeRoleWithWebIdentity", http.Do(ctx, req));
}

std::string DefaultSessionName(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return "kolvarine-" + std::to_string(ms.count());
}

}  // namespace kolvarine::externalkms::aws
