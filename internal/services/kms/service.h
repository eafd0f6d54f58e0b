#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_SERVICE_H_

// Key management: the top of the key hierarchy.
//
//   root key (32 bytes, held in memory from Start to Close)
//     wrapped by the configured encryption key ("SOFTWARE") or the HSM ("HSM")
//   KMS keys: internal ones hold 32 bytes of material encrypted under the root key;
//     external ones live with a provider
//   organisation and project data keys, each a versioned blob under its KMS key
//
// Nothing below the root key is cached: every cipher pair re-reads its rows and
// unwraps the chain again. All methods are safe to call from any thread.
//
// For the process entry and the wiring, in this order:
//
//   auto kms = kms::NewService(ctx, logger, kms::Deps{
//       .db = db.get(),                  // outlives the service
//       .hsm = hsm,                      // nullptr unless an HSM is configured and started
//       .externalKms = external,         // the AWS and Google Cloud providers
//       .config = {cfg.ENCRYPTION_KEY, cfg.ROOT_ENCRYPTION_KEY, cfg.FIPS_ENABLED}});
//   if (!kms) return Wrap(kms.error(), "kms");
//   // Before any route is served: loads the root key, or creates it on a fresh
//   // database. A failure ends start-up.
//   if (auto s = (*kms)->Start(ctx, /*hsm_present=*/hsm != nullptr); !s)
//     return Wrap(s.error(), "kms start");
//   ...
//   (*kms)->Close();  // in the services' clean-up, at shutdown
//
// StartService does the two steps with those texts. When an HSM is configured but
// none is handed in (hsm_present true, hsm null), Start fails: a fresh database
// gets no root key ("encrypting new root key: KMS: HSM service not configured"
// under "Failed to find or create KMS root config"), and a stored "HSM" row
// cannot be unwrapped ("KMS: decrypting root key: KMS: HSM service not
// configured"). A stored "SOFTWARE" row is read whatever the flag says.
//
// The secret service reaches CreateCipherPairWithProjectDataKey through an
// interface of its own; the pair (cipher_pair.h) is made per request and dropped
// with it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/kms/cipher_pair.h"
#include "internal/services/kms/deps.h"

namespace kolvarine::pg {
class Querier;
}

namespace kolvarine::kms {

// How the root key is wrapped.
inline constexpr std::string_view kStrategySoftware = "SOFTWARE";
inline constexpr std::string_view kStrategyHsm = "HSM";

struct kmsRootConfigRow {
  uuid::UUID ID;
  cipher::Bytes EncryptedRootKey;
  std::optional<std::string> EncryptionStrategy;  // NULL reads as "SOFTWARE"
};

struct orgKmsInfo {
  uuid::UUID ID;
  std::optional<uuid::UUID> KmsDefaultKeyID;
  cipher::Bytes KmsEncryptedDataKey;  // empty when NULL
};

struct projectKmsInfo {
  std::string ID;
  uuid::UUID OrgID;
  std::optional<uuid::UUID> KmsSecretManagerKeyID;
  cipher::Bytes KmsSecretManagerEncryptedDataKey;  // empty when NULL
};

class Service {
 public:
  // Copies the settings and tags the logger; never fails.
  static errutil::Result<std::unique_ptr<Service>> NewService(const context::Context& ctx,
                                                              const logutil::Logger& logger,
                                                              Deps deps);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Resolves the encryption key, reads or creates the root-key record and holds
  // the unwrapped root key. `hsm_present` is true exactly when an HSM is
  // configured and started.
  errutil::Status Start(const context::Context& ctx, bool hsm_present);
  // Overwrites both in-memory keys (and the configured key texts) with zeros
  // and drops them; every later operation that needs a key fails.
  void Close();

  errutil::Result<CipherPair> CreateCipherPairWithProjectDataKey(const context::Context& ctx,
                                                                 std::string_view project_id);
  errutil::Result<CipherPair> CreateCipherPairWithOrgDataKey(const context::Context& ctx,
                                                             const uuid::UUID& org_id);

 private:
  friend struct ServiceTestPeer;
  Service(const logutil::Logger& logger, Deps deps);

  // Root key (root_key.cc).
  errutil::Result<cipher::SecretBytes> resolveEncryptionKey(const context::Context& ctx);
  errutil::Result<kmsRootConfigRow> findOrCreateRootConfig(const context::Context& ctx,
                                                           bool hsm_present);
  errutil::Result<cipher::Bytes> encryptRootKey(std::span<const uint8_t> root_key,
                                                std::string_view strategy);
  errutil::Result<cipher::SecretBytes> decryptRootKey(const kmsRootConfigRow& row);

  // KMS keys (kms_keys.cc).
  cipher::SecretBytes getRootKey() const;
  errutil::Result<cipher::Bytes> generateEncryptedKeyMaterial();
  errutil::Result<uuid::UUID> createKmsKeyWithInternal(const context::Context& ctx, pg::Querier& q,
                                                       std::span<const uint8_t> encrypted_key,
                                                       const uuid::UUID& org_id);
  errutil::Result<cipher::SecretBytes> decryptInternalKmsKey(const context::Context& ctx,
                                                             const uuid::UUID& key_id);
  // The same on `q`: inside a transaction, a key committed a moment ago by another
  // instance is visible even when a replica has not caught up yet.
  errutil::Result<cipher::SecretBytes> decryptInternalKmsKey(const context::Context& ctx,
                                                             pg::Querier& q,
                                                             const uuid::UUID& key_id);
  errutil::Result<cipher::SecretBytes> decryptWithKmsKey(const context::Context& ctx,
                                                         std::span<const uint8_t> blob, int depth,
                                                         const uuid::UUID& key_id);

  // Data keys (data_keys.cc).
  errutil::Result<orgKmsInfo> findOrgKmsInfo(const context::Context& ctx, pg::Querier& q,
                                             const uuid::UUID& org_id);
  errutil::Result<projectKmsInfo> findProjectKmsInfo(const context::Context& ctx, pg::Querier& q,
                                                     std::string_view project_id);
  errutil::Result<cipher::SecretBytes> getProjectDataKey(const context::Context& ctx,
                                                         std::string_view project_id);
  errutil::Result<cipher::SecretBytes> getOrgDataKey(const context::Context& ctx,
                                                     const uuid::UUID& org_id);
  errutil::Result<cipher::SecretBytes> ensureProjectDataKey(const context::Context& ctx,
                                                            std::string_view project_id);
  errutil::Result<cipher::SecretBytes> ensureOrgDataKey(const context::Context& ctx,
                                                        const uuid::UUID& org_id);

  struct DataKeyOwner;  // data_keys.cc
  // The parts of a project or organisation row that ensuring its data key reads.
  struct DataKeyRow {
    uuid::UUID key_org_id;  // the organisation a new KMS key belongs to
    std::optional<uuid::UUID> key_id;
    cipher::Bytes data_key;
  };
  errutil::Result<cipher::SecretBytes> ensureDataKey(
      const context::Context& ctx, const DataKeyOwner& owner,
      const std::function<errutil::Result<DataKeyRow>(pg::Querier&)>& reread);

  mutable std::shared_mutex mu_;
  cipher::SecretBytes rootEncryptionKey_;
  logutil::Logger logger_;
  cipher::SecretBytes encryptionKey_;
  pg::DB* db_;
  std::shared_ptr<HsmService> hsm_;
  std::shared_ptr<ExternalKmsService> externalKms_;
  cipher::SecretBytes rawEncryptionKey_;
  cipher::SecretBytes rawRootEncryptionKey_;
  bool fipsEnabledEnv_;
};

// Builds the service (see Service::NewService).
errutil::Result<std::unique_ptr<Service>> NewService(const context::Context& ctx,
                                                     const logutil::Logger& logger, Deps deps);

// NewService, then Start: the wiring's key-management step. Failures read
// "kms: <cause>" and "kms start: <cause>".
errutil::Result<std::unique_ptr<Service>> StartService(const context::Context& ctx,
                                                       const logutil::Logger& logger, Deps deps,
                                                       bool hsm_present);

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_SERVICE_H_
