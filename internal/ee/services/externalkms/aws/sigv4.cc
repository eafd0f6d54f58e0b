/*
 * Signs AWS requests with Signature Version 4 and builds ready-to-send HTTPS POSTs. SignedPost
 * stamps the time, adds the session token if there is one, and passes the headers, host and body
 * to Sign. Sign reduces them to a canonical text, hashes that into a string to sign, and keys the
 * final HMAC with the output of SigningKey. What is sent must match what was signed, so headers
 * and body must not be changed afterwards.
 */
#include "internal/ee/services/externalkms/aws/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <ctime>

#include <boost/algorithm/string/case_conv.hpp>

#include "internal/libs/hex/hex.h"

namespace kolvarine::externalkms::aws {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  return hex::Encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

cipher::SecretBytes Hmac(std::span<const uint8_t> key, std::string_view data) {
  // Sized for the largest digest OpenSSL can write, then cut to the 32 bytes that SHA-256 yields.
  cipher::SecretBytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &n);
  out.resize(n);
  return out;
}

// Leading and trailing spaces dropped, inner runs of spaces made one.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A space is only remembered here and written once another character follows, which is why
      // trailing ones vanish: "  a  b " becomes "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string HexSha256(std::span<const uint8_t> data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return Hex(digest);
}

cipher::SecretBytes SigningKey(std::span<const uint8_t> secret, std::string_view date,
                               std::string_view region, std::string_view service) {
  // Each HMAC output is the key of the next, in the fixed order date, region, service, terminator.
  // The key therefore holds for one day, region and service only, and a change in the order gives
  // a signature that AWS rejects.
  cipher::SecretBytes k_secret(std::string_view("AWS4"));
  k_secret.Append({reinterpret_cast<const char*>(secret.data()), secret.size()});
  cipher::SecretBytes k_date = Hmac(k_secret.span(), date);
  cipher::SecretBytes k_region = Hmac(k_date.span(), region);
  cipher::SecretBytes k_service = Hmac(k_region.span(), service);
  return Hmac(k_service.span(), "aws4_request");
}

Signature Sign(const SigningRequest& r, std::string_view access_key_id,
               std::span<const uint8_t> secret) {
  // Lower-case names, sorted; values of a repeated name joined with commas.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : r.headers)
    headers.emplace_back(boost::algorithm::to_lower_copy(std::string(name)), CanonicalValue(value));
  // The sort must be stable: values of a repeated name are joined in the order they were given,
  // and that order is part of the signature.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string lines, names;
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i > 0 && headers[i].first == headers[i - 1].first) {
      // For x-a with the values 1 and 2, "x-a:1\n" is reopened and becomes "x-a:1,2\n", while the
      // name is listed just once.
      lines.pop_back();  // the previous line's "\n"
      lines += "," + headers[i].second + "\n";
      continue;
    }
    lines += headers[i].first + ":" + headers[i].second + "\n";
    if (!names.empty()) names += ";";
    names += headers[i].first;
  }

  Signature s;
  // The header block already ends in a newline, so the "\n" after it produces the blank line the
  // format requires. Path and query go in as given, so a caller must pass them already encoded,
  // and the query sorted.
  s.canonical_request = std::string(r.method) + "\n" + std::string(r.path.empty() ? "/" : r.path) +
                        "\n" + std::string(r.query) + "\n" + lines + "\n" + names + "\n" +
                        HexSha256(r.body);
  // The eight digits before the 'T' of the timestamp. The scope and the signing key must use the
  // same day, or the signature does not verify.
  const std::string_view date = r.amz_date.substr(0, 8);
  const std::string scope = std::string(date) + "/" + std::string(r.region) + "/" +
                            std::string(r.service) + "/aws4_request";
  s.string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(r.amz_date) + "\n" + scope + "\n" +
                     HexSha256(Bytes(s.canonical_request));
  cipher::SecretBytes key = SigningKey(secret, date, r.region, r.service);
  s.signature = Hex(Hmac(key.span(), s.string_to_sign).span());
  s.authorization = "AWS4-HMAC-SHA256 Credential=" + std::string(access_key_id) + "/" + scope +
                    ", SignedHeaders=" + names + ", Signature=" + s.signature;
  return s;
}

httpclient::Request SignedPost(std::string_view host, std::string_view region,
                               std::string_view service, const Credentials& credentials,
                               std::vector<std::pair<std::string, std::string>> headers,
                               cipher::SecretBytes body,
                               std::chrono::system_clock::time_point now) {
  const std::string date = AmzDate(now);
  // One string serves both the header and the string to sign, so the two cannot differ by a
  // second.
  headers.emplace_back("X-Amz-Date", date);
  if (!credentials.session_token.empty()) {
    // Added before the headers are copied for signing, so the token is covered by the signature.
    headers.emplace_back("X-Amz-Security-Token", std::string(credentials.session_token.view()));
  }
  std::vector<std::pair<std::string, std::string>> signed_headers = headers;
  // The host is signed but not added to the request's own headers; the URL below is built from the
  // same string, so the Host header implied by it agrees.
  signed_headers.emplace_back("host", std::string(host));
  Signature sig = Sign({.method = "POST",
                        .path = "/",
                        .query = "",
                        .headers = std::move(signed_headers),
                        .body = body.span(),
                        .amz_date = date,
                        .region = region,
                        .service = service},
                       credentials.access_key_id, credentials.secret_access_key.span());
  httpclient::Request request{.method = "POST", .url = "https://" + std::string(host) + "/"};
  // The values can be moved out because signing worked on its own copy.
  for (auto& [name, value] : headers) request.headers.emplace_back(name, std::move(value));
  request.headers.emplace_back("Authorization", std::move(sig.authorization));
  // Moved only now, since Sign read the body through a span of this buffer.
  request.body = std::move(body);
  return request;
}

std::string AmzDate(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // UTC is required, as the format ends in a literal 'Z'; local time would shift the stamp and
  // perhaps the day in the scope.
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

}  // namespace kolvarine::externalkms::aws
