#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_DEPS_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_DEPS_H_

// What key management needs from its neighbours: the hardware security module
// and the external key-management providers (both optional), and three settings.

#include <openssl/crypto.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::kms {

// The hardware security module that can wrap the root key.
class HsmService {
 public:
  virtual ~HsmService() = default;
  virtual errutil::Result<cipher::SecretBytes> Decrypt(std::span<const uint8_t> blob) = 0;
  virtual errutil::Result<cipher::Bytes> Encrypt(std::span<const uint8_t> plaintext) = 0;
  virtual bool IsActive() = 0;
  virtual errutil::Result<cipher::SecretBytes> RandomBytes(size_t count) = 0;
};

// AWS KMS or Google Cloud KMS, chosen by `provider`; `inputs` is the provider's
// decrypted JSON configuration.
class ExternalKmsService {
 public:
  virtual ~ExternalKmsService() = default;
  virtual errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                                       std::string_view provider,
                                                       std::span<const uint8_t> inputs,
                                                       std::span<const uint8_t> data) = 0;
  virtual errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx,
                                                 std::string_view provider,
                                                 std::span<const uint8_t> inputs,
                                                 std::span<const uint8_t> data) = 0;
};

// The settings key management copies when it is built; named after their
// environment keys.
struct Settings {
  std::string ENCRYPTION_KEY;
  std::string ROOT_ENCRYPTION_KEY;
  bool FIPS_ENABLED = false;

  // The key texts are overwritten before their memory is given back.
  ~Settings() {
    OPENSSL_cleanse(ENCRYPTION_KEY.data(), ENCRYPTION_KEY.size());
    OPENSSL_cleanse(ROOT_ENCRYPTION_KEY.data(), ROOT_ENCRYPTION_KEY.size());
  }
};

struct Deps {
  pg::DB* db = nullptr;                             // not owned; outlives the service
  std::shared_ptr<HsmService> hsm;                  // absent when none is configured
  std::shared_ptr<ExternalKmsService> externalKms;  // absent: external keys cannot be used
  Settings config;
};

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_DEPS_H_
