#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SIGV4_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SIGV4_H_

// AWS Signature Version 4 (AWS4-HMAC-SHA256) for requests sent in one piece.
//
//   canonical request = method \n path \n query \n header lines \n\n signed names \n
//   hex(sha256(body)) string to sign    = "AWS4-HMAC-SHA256" \n date-time \n scope \n
//   hex(sha256(canonical request)) signing key       = HMAC chain over "AWS4" + secret, date,
//   region, service, "aws4_request"
//
// Every header handed in is signed; callers pass at least host and
// x-amz-date (and x-amz-security-token with temporary credentials). Pure
// functions; any thread.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/ee/services/externalkms/aws/credentials.h"
#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms::aws {

struct SigningRequest {
  std::string_view method;  // upper case
  std::string_view path;    // already URI-encoded; "/" for KMS and STS
  std::string_view query;   // already canonical (encoded, sorted); usually empty
  // Names in any case; values as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  std::span<const uint8_t> body;
  std::string_view amz_date;  // YYYYMMDDTHHMMSSZ, as sent in X-Amz-Date
  std::string_view region;
  std::string_view service;
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // 64 lower-case hex characters
  std::string authorization;  // the Authorization header's value
};

Signature Sign(const SigningRequest& request, std::string_view access_key_id,
               std::span<const uint8_t> secret_access_key);

// A signed POST of `body` to https://`host`/ for `service` in `region` at `now`.
// `headers` (the content type, a target) are sent and signed with host,
// x-amz-date and, for temporary credentials, x-amz-security-token.
httpclient::Request SignedPost(std::string_view host, std::string_view region,
                               std::string_view service, const Credentials& credentials,
                               std::vector<std::pair<std::string, std::string>> headers,
                               cipher::SecretBytes body, std::chrono::system_clock::time_point now);

// kSigning for (secret, YYYYMMDD, region, service).
cipher::SecretBytes SigningKey(std::span<const uint8_t> secret_access_key, std::string_view date,
                               std::string_view region, std::string_view service);

// `t` as YYYYMMDDTHHMMSSZ in UTC.
std::string AmzDate(std::chrono::system_clock::time_point t);

// Lower-case hex of SHA-256 of `data`.
std::string HexSha256(std::span<const uint8_t> data);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SIGV4_H_
