/*
 * Answers the two HTTPS hosts that a Google Cloud KMS client talks to from one test server. Start
 * makes the RSA key and the certificate, Handle routes by Host header, Token trades a signed JWT
 * for a random access token, and Kms demands such a token before it encrypts or decrypts. A client
 * must therefore pass through Token first, and a test must register the key name with AddKey, or
 * Kms refuses the call. Key names, issued tokens and the Seen record are shared between the test
 * and the request handler, so they are touched only under mu_.
 */
#include "internal/ee/services/externalkms/testing/fake_gcp.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>

#include <boost/json.hpp>

#include "internal/libs/base64/base64.h"
#include "internal/libs/crypto/cipher/cipher.h"

namespace kolvarine::externalkms::testing {
namespace {

namespace json = boost::json;
using httptest::ServerRequest;
using httptest::ServerResponse;

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

ServerResponse GoogleError(int status, const std::string& code, const std::string& message) {
  // The names cross over here: the HTTP number goes out as "code" and the symbolic name as
  // "status", as in Google's error format.
  json::object o{{"error", json::object{{"code", status}, {"message", message}, {"status", code}}}};
  return ServerResponse{.status = status,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = json::serialize(o)};
}

ServerResponse OAuthError(const std::string& error, const std::string& description) {
  json::object o{{"error", error}, {"error_description", description}};
  return ServerResponse{
      .status = 400, .headers = {{"Content-Type", "application/json"}}, .body = json::serialize(o)};
}

// base64url without padding, back to bytes.
std::string FromBase64URL(std::string_view s) {
  std::string std_form(s);
  // Swaps the two URL-safe characters back and then pads to a multiple of four: "-_8" becomes
  // "+/8=", which decodes to the bytes fb ff.
  for (char& c : std_form) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (std_form.size() % 4 != 0) std_form += '=';
  auto out = base64::DecodeStrict(std_form);
  // A failed decode yields text that is not JSON, so Token refuses it through its ordinary checks
  // without a separate error path.
  return out ? std::string(out->view()) : std::string("\x01invalid");
}

std::string PemOf(EVP_PKEY* key, bool is_private) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (is_private) {
    // With no cipher and no passphrase the key is written unencrypted, so a client can load it
    // straight from the account JSON.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  } else {
    PEM_write_bio_PUBKEY(bio, key);
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied out before BIO_free.
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

bool VerifyRS256(const std::string& public_pem, std::string_view input, std::string_view sig) {
  BIO* bio = BIO_new_mem_buf(public_pem.data(), static_cast<int>(public_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // A PEM that did not parse leaves key null and stops the chain before OpenSSL uses it. SHA-256
  // with an RSA key and the default PKCS#1 v1.5 padding is what RS256 means.
  bool ok =
      key != nullptr && EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  return ok;
}

// Returns the percent-decoded value of the first pair called name. From "a=1&assertion=x%2Ey",
// asking for "assertion" gives "x.y". A missing name and an empty value both give "".
std::string FormValue(std::string_view body, std::string_view name) {
  while (!body.empty()) {
    std::string_view pair = body.substr(0, body.find('&'));
    if (pair.starts_with(std::string(name) + "=")) {
      std::string out;
      std::string_view v = pair.substr(name.size() + 1);
      for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == '%' && i + 2 < v.size()) {
          out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
          // Skips the two hex digits; the loop's own increment steps past the percent sign.
          i += 2;
        } else {
          out += v[i];
        }
      }
      return out;
    }
    body = body.find('&') == std::string_view::npos ? "" : body.substr(body.find('&') + 1);
  }
  return "";
}

}  // namespace

errutil::Result<std::unique_ptr<FakeGcp>> FakeGcp::Start(const httptest::TestCA& ca) {
  std::unique_ptr<FakeGcp> fake(new FakeGcp());
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return errutil::Fail(errutil::Err("generating RSA key"));
  fake->private_key_pem_ = PemOf(key, true);
  fake->public_key_pem_ = PemOf(key, false);
  EVP_PKEY_free(key);
  auto cert = ca.Issue({"oauth2.googleapis.com", "cloudkms.googleapis.com"});
  if (!cert) return errutil::Fail(cert.error());
  // The handler keeps a raw pointer, which stays good when the unique_ptr is moved to the caller
  // because the object itself does not move.
  FakeGcp* self = fake.get();
  // Starting the server comes after both PEMs are stored, since a request may arrive at once and
  // Token reads the public key without the lock.
  auto server =
      httptest::Server::Start([self](const ServerRequest& r) { return self->Handle(r); }, *cert);
  if (!server) return errutil::Fail(server.error());
  fake->server_ = std::move(*server);
  return fake;
}

std::string FakeGcp::ServiceAccountJson() const {
  json::object o{{"type", "service_account"},
                 {"project_id", "test-project"},
                 {"private_key_id", "0123456789abcdef"},
                 {"private_key", private_key_pem_},
                 {"client_email", email_},
                 {"client_id", "1234567890"},
                 {"auth_uri", "https://accounts.google.com/o/oauth2/auth"},
                 {"token_uri", "https://oauth2.googleapis.com/token"},
                 {"auth_provider_x509_cert_url", "https://www.googleapis.com/oauth2/v1/certs"},
                 {"client_x509_cert_url", "https://www.googleapis.com/robot/v1/metadata/x509/x"},
                 {"universe_domain", "googleapis.com"}};
  return json::serialize(o);
}

void FakeGcp::AddKey(const std::string& key_name) {
  std::lock_guard lock(mu_);
  keys_.insert(key_name);
}

std::vector<std::string> FakeGcp::ConnectTo() const {
  return {server_->ConnectTo("oauth2.googleapis.com"),
          server_->ConnectTo("cloudkms.googleapis.com")};
}

FakeGcp::Seen FakeGcp::seen() const {
  std::lock_guard lock(mu_);
  // Returns a copy made under the lock, so a test can inspect it while requests still arrive.
  return seen_;
}

ServerResponse FakeGcp::Handle(const ServerRequest& r) {
  // Hosts are compared exactly, and both share one server, so the Host header alone separates the
  // token endpoint from KMS.
  const std::string host = r.Header("Host");
  if (host == "oauth2.googleapis.com" && r.target == "/token" && r.method == "POST") {
    return Token(r);
  }
  if (host == "cloudkms.googleapis.com" && r.method == "POST") return Kms(r);
  return GoogleError(404, "NOT_FOUND", "no such endpoint");
}

ServerResponse FakeGcp::Token(const ServerRequest& r) {
  {
    std::lock_guard lock(mu_);
    // Counted before any check, so refused requests show up in token_requests too.
    ++seen_.token_requests;
  }
  if (FormValue(r.body, "grant_type") != "urn:ietf:params:oauth:grant-type:jwt-bearer") {
    return OAuthError("unsupported_grant_type", "bad grant type");
  }
  const std::string jwt = FormValue(r.body, "assertion");
  const size_t dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  // No dot at all gives npos, and a single dot makes both searches meet at the same place; either
  // way there are not three parts.
  if (dot1 == std::string::npos || dot1 == dot2) return OAuthError("invalid_grant", "bad JWT");
  const std::string header = FromBase64URL(jwt.substr(0, dot1));
  const std::string claims = FromBase64URL(jwt.substr(dot1 + 1, dot2 - dot1 - 1));
  {
    std::lock_guard lock(mu_);
    // Recorded before the signature is verified, so tests can also look at the header of a refused
    // JWT.
    seen_.jwt_headers.push_back(header);
  }
  // The signature covers the encoded text "header.claims" exactly as sent, not the decoded JSON.
  if (!VerifyRS256(public_key_pem_, std::string_view(jwt).substr(0, dot2),
                   FromBase64URL(jwt.substr(dot2 + 1)))) {
    return OAuthError("invalid_grant", "Invalid JWT Signature.");
  }
  boost::system::error_code ec;
  json::value h = json::parse(header, ec);
  // The claims are parsed only if the header was, so the one error code below speaks for both.
  json::value c = ec ? json::value() : json::parse(claims, ec);
  if (ec || !h.is_object() || !c.is_object()) return OAuthError("invalid_grant", "bad JWT JSON");
  const json::object& co = c.get_object();
  auto str = [](const json::object& o, const char* k) -> std::string {
    const json::value* v = o.if_contains(k);
    return v && v->is_string() ? std::string(v->get_string()) : "";
  };
  auto num = [](const json::object& o, const char* k) -> int64_t {
    const json::value* v = o.if_contains(k);
    // A missing or non-integer time becomes -1, which the range checks below refuse.
    return v && v->is_int64() ? v->get_int64() : -1;
  };
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // With now at 10000, iat may run from 9940 to 10060, and exp must lie 1 to 3600 seconds after
  // iat. The scope is searched as a substring, so it may be one of several in a list.
  const int64_t iat = num(co, "iat"), exp = num(co, "exp");
  if (str(h.get_object(), "alg") != "RS256" || str(co, "iss") != email_ ||
      str(co, "aud") != "https://oauth2.googleapis.com/token" ||
      str(co, "scope").find("https://www.googleapis.com/auth/cloudkms") == std::string::npos ||
      iat < now - 60 || iat > now + 60 || exp <= iat || exp - iat > 3600) {
    return OAuthError("invalid_grant", "bad claims");
  }
  auto token = cipher::RandomBytes(24);
  const std::string access = "ya29." + base64::EncodeURL(token->view());
  {
    std::lock_guard lock(mu_);
    // Kms looks the token up in this set. Nothing removes entries, so a token stays accepted for
    // the life of the fake whatever expires_in says.
    tokens_.insert(access);
  }
  json::object out{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3599}};
  return ServerResponse{.status = 200,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = json::serialize(out)};
}

ServerResponse FakeGcp::Kms(const ServerRequest& r) {
  const std::string auth = r.Header("Authorization");
  {
    std::lock_guard lock(mu_);
    // The call and its path are noted before the token check, so unauthorised calls are visible in
    // Seen as well.
    ++seen_.kms_calls;
    seen_.kms_paths.push_back(r.target);
    if (!auth.starts_with("Bearer ") || tokens_.count(auth.substr(7)) == 0) {
      return GoogleError(401, "UNAUTHENTICATED", "Request had invalid authentication credentials.");
    }
  }
  std::string_view target = r.target;
  if (!target.starts_with("/v1/")) return GoogleError(404, "NOT_FOUND", "no such method");
  // For "/v1/k:encrypt" the colon is at 5, so name is "k" and method is "encrypt". Without a
  // colon, npos + 1 wraps to 0 and method becomes the whole target, which matches neither
  // operation.
  const size_t colon = target.rfind(':');
  const std::string name(target.substr(4, colon - 4));
  const std::string_view method = target.substr(colon + 1);
  {
    std::lock_guard lock(mu_);
    if (keys_.count(name) == 0) return GoogleError(404, "NOT_FOUND", "CryptoKey not found.");
  }
  boost::system::error_code ec;
  json::value body = json::parse(r.body, ec);
  if (ec || !body.is_object()) return GoogleError(400, "INVALID_ARGUMENT", "bad body");
  auto field = [&](const char* k) -> std::string {
    const json::value* v = body.get_object().if_contains(k);
    return v && v->is_string() ? std::string(v->get_string()) : "";
  };
  if (method == "encrypt") {
    auto plain = base64::DecodeStrict(field("plaintext"));
    if (!plain || plain->empty()) return GoogleError(400, "INVALID_ARGUMENT", "bad plaintext");
    // The key name is sealed in front of the plaintext, so decrypt can tell which key a blob
    // belongs to although all names share one master key.
    std::string sealed = name + '\n' + std::string(plain->view());
    auto blob = cipher::SymmetricEncrypt(Bytes(sealed), Bytes(master_key_));
    json::object out{{"name", name + "/cryptoKeyVersions/1"},
                     {"ciphertext", base64::Encode(*blob)}};
    return ServerResponse{.status = 200, .headers = {}, .body = json::serialize(out)};
  }
  if (method == "decrypt") {
    auto blob = base64::DecodeStrict(field("ciphertext"));
    auto sealed = blob ? cipher::SymmetricDecrypt(blob->span(), Bytes(master_key_))
                       : errutil::Result<cipher::SecretBytes>(errutil::Fail(errutil::Err("x")));
    if (!sealed) return GoogleError(400, "INVALID_ARGUMENT", "Decryption failed.");
    std::string_view text = sealed->view();
    // Only the first newline separates name from plaintext, so the plaintext may contain newlines
    // itself. A blob made under another key name fails with the same message as a damaged one.
    if (text.substr(0, text.find('\n')) != name) {
      return GoogleError(400, "INVALID_ARGUMENT", "Decryption failed.");
    }
    json::object out{{"plaintext", base64::Encode(text.substr(text.find('\n') + 1))}};
    return ServerResponse{.status = 200, .headers = {}, .body = json::serialize(out)};
  }
  return GoogleError(404, "NOT_FOUND", "no such method");
}

}  // namespace kolvarine::externalkms::testing
