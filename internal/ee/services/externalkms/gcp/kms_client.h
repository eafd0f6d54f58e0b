#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_KMS_CLIENT_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_KMS_CLIENT_H_

// A Cloud KMS client for one service account: the account's signed assertion
// is traded at its token URI for an access token (once per client), which is
// sent as a bearer token to https://cloudkms.googleapis.com only:
//
//   POST https://cloudkms.googleapis.com/v1/<key name>:encrypt  {"plaintext": base64}
//   POST https://cloudkms.googleapis.com/v1/<key name>:decrypt  {"ciphertext": base64}
//
// The key file's "universe_domain" does not move the endpoint. One thread at a
// time.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/ee/services/externalkms/gcp/jwt.h"
#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms::gcp {

inline constexpr std::string_view kKmsEndpoint = "https://cloudkms.googleapis.com";
inline constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";
inline constexpr std::string_view kKmsScope = "https://www.googleapis.com/auth/cloudkms";

// What the client needs of the service-account key.
struct ServiceAccount {
  std::string client_email;
  std::string private_key_id;
  std::string token_uri;  // checked by the caller; empty means kDefaultTokenURI
  PrivateKey private_key;
};

// A CryptoKey name, "projects/P/locations/L/keyRings/R/cryptoKeys/K": each
// part from letters, digits, '-' and '_' (the project also '.' and ':'), so the
// name cannot change the request path.
errutil::Status CheckKeyName(std::string_view name);

class KmsClient {
 public:
  // `http` outlives the client.
  KmsClient(httpclient::Client& http, ServiceAccount account)
      : http_(http), account_(std::move(account)) {}

  errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx, std::string_view key_name,
                                         std::span<const uint8_t> plaintext);
  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                               std::string_view key_name,
                                               std::span<const uint8_t> ciphertext);

 private:
  errutil::Result<cipher::SecretBytes> Call(const context::Context& ctx, std::string_view key_name,
                                            std::string_view method, std::string_view member,
                                            std::span<const uint8_t> data,
                                            std::string_view answer_member);
  errutil::Status FetchToken(const context::Context& ctx);

  httpclient::Client& http_;
  ServiceAccount account_;
  cipher::SecretBytes access_token_;
};

}  // namespace kolvarine::externalkms::gcp

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_KMS_CLIENT_H_
