#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_INPUTS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_INPUTS_H_

// The provider inputs: the JSON settings of an external key, written by the
// platform's main backend and stored encrypted. Object keys match the field
// names below without regard to letter case ("awsRegion" sets AwsRegion);
// unknown keys are ignored, and so is null. Secrets (the AWS secret key, the
// service account's private key) are held in wiped memory.
//
// Decoding errors name a byte offset or a field, never a value.

#include <cstdint>
#include <span>
#include <string>

#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms {

// Credential types of AwsCredential.
inline constexpr std::string_view kAwsAccessKey = "access-key";
inline constexpr std::string_view kAwsAssumeRole = "assume-role";

struct AwsCredentialData {
  std::string AccessKey;
  cipher::SecretBytes SecretKey;
  std::string AssumeRoleArn;
  std::string ExternalID;
};

struct AwsCredential {
  std::string Type;  // "access-key" or "assume-role"
  AwsCredentialData Data;
};

struct AwsConfig {
  AwsCredential Credential;
  std::string AwsRegion;
  std::string KmsKeyID;  // key id, key ARN, alias name or alias ARN
};

// A service-account key; the fields carry the key file's own names.
struct GcpCredential {
  std::string type;
  std::string project_id;
  std::string private_key_id;
  cipher::SecretBytes private_key;  // PEM
  std::string client_email;
  std::string client_id;
  std::string auth_uri;
  std::string token_uri;
  std::string auth_provider_x509_cert_url;
  std::string client_x509_cert_url;
  std::string universe_domain;
};

struct GcpConfig {
  GcpCredential Credential;
  std::string GcpRegion;  // read and not used
  std::string KeyName;    // projects/*/locations/*/keyRings/*/cryptoKeys/*
};

errutil::Result<AwsConfig> DecodeAwsConfig(std::span<const uint8_t> json);
errutil::Result<GcpConfig> DecodeGcpConfig(std::span<const uint8_t> json);

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_INPUTS_H_
