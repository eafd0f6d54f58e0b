#include "internal/server/api/secretmanager_services.h"

#include <utility>

#include "internal/services/kms/service.h"
#include "internal/services/secretmanager/environment/service.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/secretimport/service.h"

namespace kolvarine::api {
namespace {

// The providers behind the secret service's own interfaces.
class FolderProvider final : public secret::SecretFolderService {
 public:
  explicit FolderProvider(std::shared_ptr<secretfolder::Service> s) : s_(std::move(s)) {}
  errutil::Result<secretfolder::FolderLookup> LoadFolders(
      const context::Context& ctx, std::string_view project_id,
      const std::vector<uuid::UUID>& env_ids) override {
    return s_->LoadFolders(ctx, project_id, env_ids);
  }

 private:
  std::shared_ptr<secretfolder::Service> s_;
};

class ImportProvider final : public secret::SecretImportService {
 public:
  explicit ImportProvider(std::shared_ptr<secretimport::Service> s) : s_(std::move(s)) {}
  errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) override {
    return s_->LoadProjectImports(ctx, project_id);
  }

 private:
  std::shared_ptr<secretimport::Service> s_;
};

class KMSProvider final : public secret::KMSService {
 public:
  explicit KMSProvider(std::shared_ptr<kms::Service> s) : s_(std::move(s)) {}
  errutil::Result<kms::CipherPair> CreateCipherPairWithProjectDataKey(
      const context::Context& ctx, std::string_view project_id) override {
    return s_->CreateCipherPairWithProjectDataKey(ctx, project_id);
  }

 private:
  std::shared_ptr<kms::Service> s_;
};

}  // namespace

SecretManagerServices NewSecretManagerServices(const context::Context& ctx,
                                               const logutil::Logger& logger, pg::DB* db,
                                               std::shared_ptr<kms::Service> kms) {
  SecretManagerServices out;
  if (db == nullptr || kms == nullptr) return out;
  out.SecretFolder = secretfolder::NewService(ctx, logger, {.DB = db});
  out.SecretImport = secretimport::NewService(ctx, logger, {.DB = db});
  out.Environment = environment::NewService(ctx, logger, {.DB = db});
  out.Secret =
      secret::NewService(ctx, logger,
                         secret::Deps{.DB = db,
                                      .Folders = std::make_shared<FolderProvider>(out.SecretFolder),
                                      .Imports = std::make_shared<ImportProvider>(out.SecretImport),
                                      .KMS = std::make_shared<KMSProvider>(std::move(kms))});
  return out;
}

}  // namespace kolvarine::api
