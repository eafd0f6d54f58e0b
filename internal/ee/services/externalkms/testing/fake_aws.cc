#include "internal/ee/services/externalkms/testing/fake_aws.h"

#include <boost/json.hpp>

#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/sigv4.h"
#include "internal/libs/base64/base64.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/hex/hex.h"

namespace kolvarine::externalkms::testing {
namespace {

namespace json = boost::json;
using httptest::ServerRequest;
using httptest::ServerResponse;

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

ServerResponse KmsError(int status, const std::string& type, const std::string& message) {
  json::object o{{"__type", type}, {"message", message}};
  return ServerResponse{.status = status,
                        .headers = {{"Content-Type", "application/x-amz-json-1.1"}},
                        .body = json::serialize(o)};
}

ServerResponse StsError(int status, const std::string& code, const std::string& message) {
  return ServerResponse{.status = status,
                        .headers = {{"Content-Type", "text/xml"}},
                        .body = "<ErrorResponse><Error><Type>Sender</Type><Code>" + code +
                                "</Code><Message>" + message +
                                "</Message></Error><RequestId>1</RequestId></ErrorResponse>"};
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex::DigitValue(s[i + 1]), lo = hex::DigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::map<std::string, std::string> ParseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    size_t eq = pair.find('=');
    out[PercentDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
  }
  return out;
}

std::string Random(size_t n) {
  auto bytes = cipher::RandomBytes(n);
  return base64::EncodeURL(bytes->view());
}

}  // namespace

errutil::Result<std::unique_ptr<FakeAws>> FakeAws::Start(const httptest::TestCA& ca,
                                                         std::string region) {
  std::unique_ptr<FakeAws> fake(new FakeAws());
  fake->region_ = std::move(region);
  fake->master_key_ = std::string(32, 'k');
  auto cert =
      ca.Issue({aws::ServiceHost("kms", fake->region_), aws::ServiceHost("sts", fake->region_)});
  if (!cert) return errutil::Fail(cert.error());
  FakeAws* self = fake.get();
  auto server =
      httptest::Server::Start([self](const ServerRequest& r) { return self->Handle(r); }, *cert);
  if (!server) return errutil::Fail(server.error());
  fake->server_ = std::move(*server);
  return fake;
}

void FakeAws::AddKey(const std::string& access_key, const std::string& secret,
                     const std::string& token) {
  std::lock_guard lock(mu_);
  keys_[access_key] = {secret, token};
}

void FakeAws::AddKmsKey(const std::string& key_id) {
  std::lock_guard lock(mu_);
  kms_keys_.push_back(key_id);
}

void FakeAws::AddRole(const std::string& role_arn, std::optional<std::string> external_id) {
  std::lock_guard lock(mu_);
  roles_[role_arn] = std::move(external_id);
}

void FakeAws::AddWebIdentity(const std::string& role_arn, const std::string& token) {
  std::lock_guard lock(mu_);
  web_identities_[token] = role_arn;
}

std::vector<std::string> FakeAws::ConnectTo() const {
  return {server_->ConnectTo(aws::ServiceHost("kms", region_)),
          server_->ConnectTo(aws::ServiceHost("sts", region_))};
}

FakeAws::Seen FakeAws::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::optional<std::string> FakeAws::Verify(const ServerRequest& r, const std::string& service,
                                           ServerResponse& refusal) {
  const std::string auth = r.Header("Authorization");
  auto part = [&](std::string_view name) -> std::string {
    size_t at = auth.find(name);
    if (at == std::string::npos) return "";
    at += name.size();
    return auth.substr(at, auth.find(',', at) - at);
  };
  const std::string credential = part("Credential="), names = part("SignedHeaders="),
                    signature = part("Signature=");
  const std::string date = r.Header("X-Amz-Date");
  refusal = service == "kms" ? KmsError(400, "IncompleteSignature", "bad signature")
                             : StsError(400, "IncompleteSignature", "bad signature");
  if (!auth.starts_with("AWS4-HMAC-SHA256 Credential=") || date.size() != 16) return std::nullopt;
  const std::string access_key = credential.substr(0, credential.find('/'));
  const std::string scope = date.substr(0, 8) + "/" + region_ + "/" + service + "/aws4_request";
  if (credential != access_key + "/" + scope) return std::nullopt;

  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view rest = names;
  while (!rest.empty()) {
    std::string name(rest.substr(0, rest.find(';')));
    headers.emplace_back(name, r.Header(name));
    rest = rest.find(';') == std::string_view::npos ? "" : rest.substr(rest.find(';') + 1);
  }
  for (std::string need : {"content-type", "host", "x-amz-date"}) {
    if (std::none_of(headers.begin(), headers.end(), [&](auto& h) { return h.first == need; }))
      return std::nullopt;
  }
  Key key;
  {
    std::lock_guard lock(mu_);
    auto it = keys_.find(access_key);
    if (it == keys_.end()) {
      refusal = service == "kms" ? KmsError(400, "UnrecognizedClientException", "unknown key")
                                 : StsError(403, "InvalidClientTokenId", "unknown key");
      return std::nullopt;
    }
    key = it->second;
  }
  const bool token_signed = names.find("x-amz-security-token") != std::string::npos;
  if (!key.token.empty() && (!token_signed || r.Header("X-Amz-Security-Token") != key.token)) {
    return std::nullopt;
  }
  aws::Signature want = aws::Sign({.method = r.method,
                                   .path = "/",
                                   .query = "",
                                   .headers = headers,
                                   .body = Bytes(r.body),
                                   .amz_date = date,
                                   .region = region_,
                                   .service = service},
                                  access_key, Bytes(key.secret));
  if (want.signature != signature) {
    refusal = service == "kms" ? KmsError(400, "InvalidSignatureException", "signature mismatch")
                               : StsError(403, "SignatureDoesNotMatch", "signature mismatch");
    return std::nullopt;
  }
  return access_key;
}

ServerResponse FakeAws::Handle(const ServerRequest& r) {
  const std::string host = r.Header("Host");
  if (r.method != "POST" || r.target != "/") return KmsError(404, "UnknownOperation", "no");
  if (host == aws::ServiceHost("sts", region_)) return Sts(r);
  if (host != aws::ServiceHost("kms", region_)) return KmsError(404, "UnknownHost", "no");
  ServerResponse refusal;
  auto access_key = Verify(r, "kms", refusal);
  if (!access_key) return refusal;
  return Kms(r, *access_key);
}

ServerResponse FakeAws::Kms(const ServerRequest& r, const std::string&) {
  const std::string target = r.Header("X-Amz-Target");
  const std::string auth = r.Header("Authorization");
  {
    std::lock_guard lock(mu_);
    ++seen_.kms_calls;
    size_t at = auth.find("SignedHeaders=") + 14;
    seen_.kms_signed_headers.push_back(auth.substr(at, auth.find(',', at) - at));
    seen_.kms_tokens.push_back(r.Header("X-Amz-Security-Token"));
  }
  if (r.Header("Content-Type") != "application/x-amz-json-1.1" ||
      auth.find("x-amz-target") == std::string::npos) {
    return KmsError(400, "SerializationException", "bad request");
  }
  boost::system::error_code ec;
  json::value body = json::parse(r.body, ec);
  if (ec || !body.is_object()) return KmsError(400, "SerializationException", "bad body");
  const json::object& o = body.get_object();
  auto str = [&](const char* name) -> std::string {
    const json::value* v = o.if_contains(name);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
  };
  const std::string key_id = str("KeyId");
  {
    std::lock_guard lock(mu_);
    if (std::find(kms_keys_.begin(), kms_keys_.end(), key_id) == kms_keys_.end()) {
      return KmsError(400, "NotFoundException", "key not found");
    }
  }
  if (target == "TrentService.Encrypt") {
    auto plain = base64::DecodeStrict(str("Plaintext"));
    if (!plain || plain->empty()) return KmsError(400, "ValidationException", "bad plaintext");
    std::string sealed = key_id + '\n' + std::string(plain->view());
    auto blob = cipher::SymmetricEncrypt(Bytes(sealed), Bytes(master_key_));
    json::object out{{"CiphertextBlob", base64::Encode(*blob)}, {"KeyId", key_id}};
    return ServerResponse{.status = 200, .headers = {}, .body = json::serialize(out)};
  }
  if (target == "TrentService.Decrypt") {
    auto blob = base64::DecodeStrict(str("CiphertextBlob"));
    if (!blob) return KmsError(400, "InvalidCiphertextException", "bad ciphertext");
    auto sealed = cipher::SymmetricDecrypt(blob->span(), Bytes(master_key_));
    if (!sealed) return KmsError(400, "InvalidCiphertextException", "bad ciphertext");
    std::string_view text = sealed->view();
    if (text.substr(0, text.find('\n')) != key_id) {
      return KmsError(400, "IncorrectKeyException", "another key encrypted this");
    }
    json::object out{{"KeyId", key_id},
                     {"Plaintext", base64::Encode(text.substr(text.find('\n') + 1))}};
    return ServerResponse{.status = 200, .headers = {}, .body = json::serialize(out)};
  }
  return KmsError(400, "UnknownOperationException", "unknown target");
}

ServerResponse FakeAws::Sts(const ServerRequest& r) {
  std::map<std::string, std::string> form = ParseForm(r.body);
  {
    std::lock_guard lock(mu_);
    seen_.sts_forms.push_back(form);
  }
  if (form["Version"] != "2011-06-15") return StsError(400, "InvalidAction", "bad version");
  std::string role = form["RoleArn"];
  if (form["Action"] == "AssumeRole") {
    ServerResponse refusal;
    if (!Verify(r, "sts", refusal)) return refusal;
    std::lock_guard lock(mu_);
    auto it = roles_.find(role);
    if (it == roles_.end()) return StsError(403, "AccessDenied", "not authorized");
    const bool has_id = form.count("ExternalId") > 0;
    if (it->second.has_value() != has_id || (has_id && form["ExternalId"] != *it->second)) {
      return StsError(403, "AccessDenied", "external id mismatch");
    }
  } else if (form["Action"] == "AssumeRoleWithWebIdentity") {
    std::lock_guard lock(mu_);
    auto it = web_identities_.find(form["WebIdentityToken"]);
    if (r.HasHeader("Authorization") || it == web_identities_.end() || it->second != role) {
      return StsError(400, "InvalidIdentityToken", "bad token");
    }
  } else {
    return StsError(400, "InvalidAction", "unknown action");
  }
  std::string access, secret = Random(30), token = Random(60);
  {
    std::lock_guard lock(mu_);
    access = "ASIAFAKE" + std::to_string(++issued_);
  }
  AddKey(access, secret, token);
  const std::string action = form["Action"];
  return ServerResponse{
      .status = 200,
      .headers = {{"Content-Type", "text/xml"}},
      .body = "<" + action + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><" +
              action + "Result><Credentials><SessionToken>" + token +
              "</SessionToken><SecretAccessKey>" + secret +
              "</SecretAccessKey><Expiration>2030-01-01T00:00:00Z</Expiration><AccessKeyId>" +
              access + "</AccessKeyId></Credentials></" + action +
              "Result><ResponseMetadata><RequestId>1</RequestId></ResponseMetadata></" + action +
              "Response>"};
}

}  // namespace kolvarine::externalkms::testing
