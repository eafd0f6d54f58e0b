/*
 * Carries out Cloud KMS encrypt and decrypt calls over REST. Encrypt and Decrypt only choose the
 * method and JSON member names; Call does the work. It checks the key name, has FetchToken trade a
 * signed assertion for an access token when none is held, posts the data as base64 and decodes one
 * base64 member of the answer. The token is kept in access_token_, so later calls on the same
 * client skip the exchange.
 */
#include "internal/ee/services/externalkms/gcp/kms_client.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/base64/base64.h"
#include "internal/libs/secretjson/secretjson.h"

namespace kolvarine::externalkms::gcp {
namespace {

namespace json = boost::json;
using errutil::Err;
using errutil::Fail;

// A null value, a non-object, a missing member and a non-string member all come back as an empty
// view, so callers need one check. The view points into `v`, which must outlive it.
std::string_view StringMember(const json::value* v, std::string_view name) {
  const json::object* o = v != nullptr ? v->if_object() : nullptr;
  const json::value* m = o != nullptr ? o->if_contains(name) : nullptr;
  return m != nullptr && m->is_string() ? std::string_view(m->get_string()) : std::string_view();
}

bool IsNamePart(std::string_view part, bool project) {
  if (part.empty() || part.size() > 100) return false;
  for (char c : part) {
    // The cast matters: std::isalnum is undefined for a negative char, which a non-ASCII byte can
    // be.
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
                    (project && (c == '.' || c == ':'));
    if (!ok) return false;
  }
  // The first character must be a letter or digit, so a project of ".." is refused although dots
  // are allowed in it.
  return std::isalnum(static_cast<unsigned char>(part.front()));
}

// "status <code>: <STATUS>: <message>" of a Google error answer.
std::string DescribeError(const httpclient::Response& res) {
  // A body that is not JSON is no failure here: the text then ends after the status code.
  boost::system::error_code ec;
  json::value v = json::parse(res.body.view(), ec);
  const json::value* error = nullptr;
  if (!ec && v.is_object()) error = v.get_object().if_contains("error");
  std::string out = "status " + std::to_string(res.status);
  if (error != nullptr && error->is_object()) {
    if (auto s = StringMember(error, "status"); !s.empty())
      out += ": " + httpclient::Excerpt(s, 100);
    if (auto m = StringMember(error, "message"); !m.empty()) out += ": " + httpclient::Excerpt(m);
  } else if (error != nullptr && error->is_string()) {  // the token endpoint's form
    // With status 400, {"error":"invalid_grant","error_description":"x"} gives "status 400", then
    // excerpts of invalid_grant and of x. The description sits beside "error", not inside it,
    // hence the lookup in `v`.
    out += ": " + httpclient::Excerpt(error->get_string(), 100);
    if (auto d = StringMember(&v, "error_description"); !d.empty()) {
      out += ": " + httpclient::Excerpt(d);
    }
  }
  return out;
}

}  // namespace

errutil::Status CheckKeyName(std::string_view name) {
  constexpr std::string_view kLabels[] = {"projects", "locations", "keyRings", "cryptoKeys"};
  std::string_view rest = name;
  bool ok = true;
  // Each turn takes one label and the part after it off the front of `rest`.
  for (size_t i = 0; ok && i < 4; ++i) {
    size_t slash = rest.find('/');
    ok = slash != std::string_view::npos && rest.substr(0, slash) == kLabels[i];
    if (!ok) break;
    rest.remove_prefix(slash + 1);
    slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    // Only the fourth part may, and must, end the name. "projects/p/locations/l" fails at i = 1
    // because no slash follows "l"; a name going on with "/cryptoKeyVersions/1" fails at i = 3
    // because one does.
    ok = IsNamePart(part, i == 0) && (i == 3) == (slash == std::string_view::npos);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (!ok) {
    return Fail(Err("key name must have the form projects/*/locations/*/keyRings/*/cryptoKeys/*"));
  }
  return {};
}

errutil::Status KmsClient::FetchToken(const context::Context& ctx) {
  // One string serves as the "aud" claim and as the URL posted to, so the two cannot differ.
  // Claims holds views, so it must live until signing is done.
  const std::string audience =
      account_.token_uri.empty() ? std::string(kDefaultTokenURI) : account_.token_uri;
  auto assertion =
      SignAssertion(account_.private_key.get(), {.key_id = account_.private_key_id,
                                                 .issuer = account_.client_email,
                                                 .scope = kKmsScope,
                                                 .audience = audience,
                                                 .now = std::chrono::system_clock::now()});
  if (!assertion) return Fail(assertion.error());
  // The grant type is already percent-encoded; only the assertion still goes through escaping.
  cipher::SecretBytes body(std::string_view(
      "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion="));
  httpclient::AppendFormEscaped(assertion->view(), body);
  auto res = http_.Do(ctx, {.method = "POST",
                            .url = audience,
                            .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                            .body = std::move(body)});
  if (!res) return Fail(Wrap(res.error(), "fetching access token"));
  if (res->status != 200) return Fail(Err("fetching access token: " + DescribeError(*res)));
  boost::system::error_code ec;
  json::value v = secretjson::Parse(res->body.view(), ec);
  std::string_view token = ec ? std::string_view() : StringMember(&v, "access_token");
  std::string_view type = ec ? std::string_view() : StringMember(&v, "token_type");
  // The token is later placed in an Authorization header, where a line break would end the header
  // early.
  if (token.empty() || token.find_first_of("\r\n") != std::string_view::npos) {
    return Fail(Err("fetching access token: answer has no access_token"));
  }
  // A missing token_type is accepted; one that is present must be one of these two spellings.
  if (!type.empty() && type != "Bearer" && type != "bearer") {
    return Fail(Err("fetching access token: token_type is not Bearer"));
  }
  access_token_ = cipher::SecretBytes(token);
  return {};
}

errutil::Result<cipher::SecretBytes> KmsClient::Call(
    const context::Context& ctx, std::string_view key_name, std::string_view method,
    std::string_view member, std::span<const uint8_t> data, std::string_view answer_member) {
  KV_RETURN_IF_ERROR(CheckKeyName(key_name));
  // The name is checked first, so a malformed one costs no network request.
  if (access_token_.empty()) KV_RETURN_IF_ERROR(FetchToken(ctx));

  cipher::SecretBytes body(std::string_view("{\"" + std::string(member) + "\":\""));
  // The base64 text is written straight into the SecretBytes body, so plaintext never passes
  // through an ordinary string. For "plaintext" the opening is 14 characters, so `at` is 14. The
  // pointer is taken after the resize, which may move the buffer.
  const size_t at = body.size();
  body.resize(at + base64::EncodedSize(data.size()));
  base64::EncodeTo(data, reinterpret_cast<char*>(body.data()) + at);
  body.Append("\"}");
  httpclient::Request req{
      .method = "POST",
      .url = std::string(kKmsEndpoint) + "/v1/" + std::string(key_name) + ":" + std::string(method),
      .headers = {{"Content-Type", "application/json"},
                  {"Authorization", "Bearer " + std::string(access_token_.view())}},
      .body = std::move(body)};
  auto res = http_.Do(ctx, req);
  if (!res) return Fail(res.error());
  if (res->status != 200) return Fail(Err(DescribeError(*res)));
  boost::system::error_code ec;
  json::value v = secretjson::Parse(res->body.view(), ec);
  if (ec) return Fail(Err("answer is not JSON"));
  auto decoded = base64::DecodeStrict(StringMember(&v, answer_member));
  if (!decoded) return Fail(errutil::Wrapf(decoded.error(), "reading {}", answer_member));
  // An answer that decodes to no bytes is an error, so a successful result is never empty.
  if (decoded->empty()) return Fail(errutil::Errorf("answer has no {}", answer_member));
  return decoded;
}

errutil::Result<cipher::Bytes> KmsClient::Encrypt(const context::Context& ctx,
                                                  std::string_view key_name,
                                                  std::span<const uint8_t> plaintext) {
  auto blob = Call(ctx, key_name, "encrypt", "plaintext", plaintext, "ciphertext");
  if (!blob) return Fail(blob.error());
  // Ciphertext is not secret, so it leaves the wiped buffer for plain Bytes; Decrypt hands its
  // SecretBytes on as they are.
  return cipher::Bytes(blob->data(), blob->data() + blob->size());
}

errutil::Result<cipher::SecretBytes> KmsClient::Decrypt(const context::Context& ctx,
                                                        std::string_view key_name,
                                                        std::span<const uint8_t> ciphertext) {
  return Call(ctx, key_name, "decrypt", "ciphertext", ciphertext, "plaintext");
}

}  // namespace kolvarine::externalkms::gcp
