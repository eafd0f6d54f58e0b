#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_KMS_CLIENT_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_KMS_CLIENT_H_

// AWS KMS Encrypt and Decrypt over the JSON 1.1 protocol: a signed POST to
// https://kms.<region>.amazonaws.com/ with X-Amz-Target "TrentService.<Op>";
// binary members travel as standard base64.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/ee/services/externalkms/aws/credentials.h"
#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms::aws {

class KmsClient {
 public:
  // `region` has been validated; `http` outlives the client.
  KmsClient(httpclient::Client& http, std::string region, Credentials credentials)
      : http_(http), region_(std::move(region)), credentials_(std::move(credentials)) {}

  // CiphertextBlob of Encrypt with KeyId and Plaintext.
  errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx, std::string_view key_id,
                                         std::span<const uint8_t> plaintext);
  // Plaintext of Decrypt with KeyId and CiphertextBlob.
  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx, std::string_view key_id,
                                               std::span<const uint8_t> ciphertext);

 private:
  // Sends {"KeyId": key_id, <blob_member>: base64(blob)} to `operation` and
  // returns the base64-decoded `answer_member` of the answer.
  errutil::Result<cipher::SecretBytes> Call(const context::Context& ctx, std::string_view operation,
                                            std::string_view key_id, std::string_view blob_member,
                                            std::span<const uint8_t> blob,
                                            std::string_view answer_member);

  httpclient::Client& http_;
  std::string region_;
  Credentials credentials_;
};

// The error name of a JSON 1.1 error: the part before any ':', then the part
// after any '#' ("aws.protocols#FooError:http://..." is "FooError").
std::string_view ErrorTypeName(std::string_view raw);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_KMS_CLIENT_H_
