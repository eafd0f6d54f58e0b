#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SERVICE_H_

// The secret service: reads secret rows (read replica) with their tags, metadata,
// rotation links and reminders, and folds them into one Secret each. It only reads;
// the platform's backend writes secrets. Safe to call from any thread.
//
// What it needs of other services it declares below; the wiring hands in the
// folder service, the import service and key management behind these interfaces.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/kms/cipher_pair.h"
#include "internal/services/secretmanager/secret/decrypt.h"
#include "internal/services/secretmanager/secret/read.h"
#include "internal/services/secretmanager/secret/secret.h"
#include "internal/services/secretmanager/secretfolder/folder_lookup.h"
#include "internal/services/secretmanager/secretimport/import_lookup.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::secret {

class SecretFolderService {
 public:
  virtual ~SecretFolderService() = default;
  virtual errutil::Result<secretfolder::FolderLookup> LoadFolders(
      const context::Context& ctx, std::string_view project_id,
      const std::vector<uuid::UUID>& env_ids) = 0;
};

class SecretImportService {
 public:
  virtual ~SecretImportService() = default;
  virtual errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) = 0;
};

class KMSService {
 public:
  virtual ~KMSService() = default;
  virtual errutil::Result<kms::CipherPair> CreateCipherPairWithProjectDataKey(
      const context::Context& ctx, std::string_view project_id) = 0;
};

struct Deps {
  pg::DB* DB = nullptr;  // not owned; outlives the service
  std::shared_ptr<SecretFolderService> Folders;
  std::shared_ptr<SecretImportService> Imports;
  std::shared_ptr<KMSService> KMS;
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps);

  // The secrets of the folders, ordered by key (then by their first row's metadata
  // and tag order): the shared ones, and with `user_id` also that user's personal
  // ones. A filter narrows the rows; a secret found through its tags or through a
  // search of tags or metadata carries only the entries whose rows matched. An
  // empty folder list reads nothing. Query failures are returned unchanged.
  errutil::Result<std::vector<Secret>> FindByFolderIds(
      const context::Context& ctx, const std::vector<uuid::UUID>& folder_ids,
      const std::optional<uuid::UUID>& user_id,
      const std::optional<FindByFolderIdsFilter>& filter) const;

  // The secret of the key and type in the folder (exact matches): for "personal"
  // with a user id the user's own, otherwise one without owner. None when there is
  // no such row; query failures are returned unchanged.
  errutil::Result<std::optional<Secret>> FindByKey(const context::Context& ctx,
                                                   const uuid::UUID& folder_id,
                                                   std::string_view key,
                                                   std::string_view secret_type,
                                                   const std::optional<uuid::UUID>& user_id) const;

  // Read operations (read.cc). Each loads the project's folder tree, its imports
  // where needed and its cipher pair afresh. Failures are application errors.

  // One secret of the folder at the path; with `IncludeImports`, when the folder
  // has none of that key, the one of the latest step of its import chain that
  // has it. A personal secret is answered to its owner only; its value must
  // decrypt.
  errutil::Result<GetSecretByNameResult> GetSecretByName(const context::Context& ctx,
                                                         const GetSecretByNameOpts& opts) const;
  // The secrets of the folder (with `Recursive`, of it and every folder below),
  // and those of the folders of their import chains. Values that do not decrypt
  // are listed empty.
  errutil::Result<ListSecretsResult> ListSecrets(const context::Context& ctx,
                                                 const ListSecretsOpts& opts) const;
  // The secrets that absolute references name, decrypted, each reported at the
  // path as the reference wrote it. Unknown locations and read failures give
  // fewer secrets, never an error.
  std::vector<ProcessedSecret> FetchAbsoluteSecrets(const context::Context& ctx,
                                                    const std::vector<AbsoluteSecretRef>& refs,
                                                    const AbsoluteFetchOpts& opts) const;
  errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) const {
    return deps_.Imports->LoadProjectImports(ctx, project_id);
  }

 private:
  logutil::Logger logger_;
  Deps deps_;
};

std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SERVICE_H_
