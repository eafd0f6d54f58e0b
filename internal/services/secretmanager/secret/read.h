#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_READ_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_READ_H_

// The options and results of the secret service's read operations (service.h).
// Results carry the project's folder tree and cipher pair on to the handlers,
// which check permissions and expand references with them.

#include <optional>
#include <string>
#include <vector>

#include "internal/libs/uuid/uuid.h"
#include "internal/services/kms/cipher_pair.h"
#include "internal/services/secretmanager/secret/processed.h"
#include "internal/services/secretmanager/secret/secret.h"
#include "internal/services/secretmanager/secretfolder/folder_lookup.h"
#include "internal/services/secretmanager/secretimport/import_lookup.h"

namespace kolvarine::secret {

struct GetSecretByNameOpts {
  std::string ProjectID;
  std::string Environment;  // the environment's slug
  std::string SecretPath;
  std::string SecretName;
  std::string SecretType;  // "" reads as "shared"
  std::optional<uuid::UUID> UserID;
  bool IncludeImports = false;
};

struct GetSecretByNameResult {
  ProcessedSecret Secret;
  secretfolder::FolderLookup FolderLookup;
  kms::CipherPair CipherPair;
  // The requested folder's import chain, only when the secret was looked for there.
  std::vector<secretimport::ResolvedImport> Imports;
  uuid::UUID FolderID;  // the requested folder
};

struct ListSecretsOpts {
  std::string ProjectID;
  std::string Environment;
  std::string SecretPath;
  std::optional<uuid::UUID> UserID;
  bool Recursive = false;
  std::vector<std::string> TagSlugs;
  std::vector<secret::MetadataFilter> MetadataFilter;
};

struct ListSecretsResult {
  std::vector<ProcessedSecret> DirectSecrets;
  std::vector<ProcessedSecret> ImportedSecrets;
  std::vector<secretimport::ResolvedImport> Imports;
  secretfolder::FolderLookup FolderLookup;
  kms::CipherPair CipherPair;

  // The direct secrets in order, then the imported ones grouped by their folder,
  // the groups from the last import of `Imports` to the first.
  std::vector<ProcessedSecret*> AllSecrets();
};

// What FetchAbsoluteSecrets reads with; none of it is owned.
struct AbsoluteFetchOpts {
  std::string ProjectID;
  const secretfolder::FolderLookup* FolderLookup = nullptr;
  const kms::CipherPair* CipherPair = nullptr;
  std::optional<uuid::UUID> UserID;
};

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_READ_H_
