#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_SERVICE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_SERVICE_H_

// The hardware security module service: wraps the root key of key management
// with two secret keys that never leave the token, reached through the
// vendor's PKCS#11 module.
//
//   AES key      label and id = KeyLabel           AES-256, encrypt/decrypt only
//   HMAC key     label and id = KeyLabel + "_HMAC" 256-bit generic secret, sign/verify only
//
// A blob is IV (16 bytes from the host's random source), the AES-CBC ciphertext
// of the PKCS#7-padded plaintext, then HMAC-SHA256 over IV and ciphertext (32
// bytes), both computed in the token. A 32-byte root key gives 96 bytes.
//
// Start-up builds the service only when an HSM is configured, starts it at
// once, hands it to key management as its HsmService, and closes it after the
// services' clean-up:
//
//   auto hsm = hsm::NewServiceFromConfig(cfg);  // "failed to initialize HSM"
//   auto started = (*hsm)->StartService();       // "failed to start HSM service"
//   ...
//   (*hsm)->Close();                             // "closing HSM"
//
// Several server instances (and the platform's main backend) share one key pair
// per label; a label that matches more than one key is an error, never a pick.
// Every method may be called from any thread: each call borrows a token session
// of its own for its whole run. The PIN never appears in an error text.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/ee/services/hsm/token.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "internal/services/kms/deps.h"

namespace kolvarine::hsm {

struct Config {
  std::string LibPath;     // path of the vendor's PKCS#11 module
  int64_t Slot = 0;        // the token's slot, unless TokenLabel names it
  std::string TokenLabel;  // empty: the slot number selects the token
  cipher::SecretBytes Pin;
  std::string KeyLabel;
};

class Service final : public kms::HsmService {
 public:
  // Loads the module, opens the token and logs in as the user. Fails with
  // "HSM: configuring PKCS#11: <cause>".
  static errutil::Result<std::unique_ptr<Service>> NewService(Config config);
  ~Service() override;

  // Finds or creates the two keys, then runs the self-test; fails with
  // "HSM: ensuring keys: <cause>" or "HSM: self-test failed: <cause>".
  errutil::Status StartService();

  errutil::Result<cipher::Bytes> Encrypt(std::span<const uint8_t> plaintext) override;
  // Every failure past the length check, other than a missing AES key, reads
  // "HSM: decryption failed", so that a bad HMAC cannot be told from bad padding.
  errutil::Result<cipher::SecretBytes> Decrypt(std::span<const uint8_t> blob) override;
  // True once the self-test has passed; until then each call runs it again.
  bool IsActive() override;
  // `count` bytes from the token's random generator.
  errutil::Result<cipher::SecretBytes> RandomBytes(size_t count) override;

  // Closes the token's sessions and the module; later calls fail.
  errutil::Status Close();

 private:
  Service(std::unique_ptr<Token> ctx, Config config);

  errutil::Status ensureKeys();
  errutil::Status selfTest();
  // The one secret key labelled `label`, or nullopt when there is none.
  errutil::Result<std::optional<CK_OBJECT_HANDLE>> findKey(Session& session,
                                                           std::string_view label);
  errutil::Result<CK_OBJECT_HANDLE> findAesKey(Session& session);
  errutil::Result<cipher::Bytes> computeHmac(Session& session, std::span<const uint8_t> data);

  const std::unique_ptr<Token> ctx_;
  const Config config_;  // without the PIN, which the token holds
  const std::string hmac_label_;
  std::mutex mu_;
  bool testPassed_ = false;  // guarded by mu_
};

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_SERVICE_H_
