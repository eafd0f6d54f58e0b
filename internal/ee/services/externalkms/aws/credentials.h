#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIALS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIALS_H_

#include <string>

#include "internal/libs/crypto/cipher/secret_bytes.h"

namespace kolvarine::externalkms::aws {

// AWS credentials: long-term ones, or temporary ones with a session token.
struct Credentials {
  std::string access_key_id;
  cipher::SecretBytes secret_access_key;
  cipher::SecretBytes session_token;  // empty for long-term keys
};

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIALS_H_
