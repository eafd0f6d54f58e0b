#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_JWT_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_JWT_H_

// The JWT-bearer assertion of a service account: a JWT signed with RS256
// (RSASSA-PKCS1-v1_5 over SHA-256) by the account's private key.
//
//   header  {"alg":"RS256","typ":"JWT","kid":<private_key_id>}
//   claims  {"iss":<client_email>,"scope":<scope>,"aud":<token URI>,"iat":now,"exp":now+3600}

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms::gcp {

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// An RSA private key from PEM (PKCS#8 or PKCS#1). The error never quotes the key.
errutil::Result<PrivateKey> ParsePrivateKey(const cipher::SecretBytes& pem);

struct Claims {
  std::string_view key_id;  // "kid"; left out when empty
  std::string_view issuer;
  std::string_view scope;
  std::string_view audience;
  std::chrono::system_clock::time_point now;
};

// "<header>.<claims>.<signature>", each part base64url without padding.
errutil::Result<cipher::SecretBytes> SignAssertion(EVP_PKEY* key, const Claims& claims);

// Seconds a token asked for now stays valid.
inline constexpr int kAssertionLifetimeSeconds = 3600;

}  // namespace kolvarine::externalkms::gcp

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_JWT_H_
