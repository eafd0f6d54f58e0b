/*
 * Adapts concrete services to the narrow interfaces their consumers declare, and builds the
 * secret-manager services from them. Each provider holds a shared_ptr to one service and forwards
 * calls to it; PermissionProvider also converts the result, wrapping the resolved ability in a
 * SecretChecker. NewSecretManagerServices leaves SecretPermission empty, and NewServices fills it
 * afterwards from NewSecretPermission. NewSecretHandlerDeps reads the finished Services, so it has
 * to be called after both steps.
 */
#include "internal/server/api/secretmanager_services.h"

#include <utility>

#include "internal/services/auditlog/service.h"
#include "internal/services/kms/service.h"
#include "internal/services/permission/secretmanager/checker.h"
#include "internal/services/permission/service.h"
#include "internal/services/project/project.h"
#include "internal/services/secretmanager/environment/service.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/secretimport/service.h"

namespace kolvarine::api {
namespace {

// The providers behind the secret service's own interfaces.
class FolderProvider final : public secret::SecretFolderService {
 public:
  // Takes the pointer without a null check, and each call dereferences it, so the wrapped service
  // must exist before its provider is made. The same holds for the other providers below.
  explicit FolderProvider(std::shared_ptr<secretfolder::Service> s) : s_(std::move(s)) {}
  errutil::Result<secretfolder::FolderLookup> LoadFolders(
      const context::Context& ctx, std::string_view project_id,
      const std::vector<uuid::UUID>& env_ids) override {
    return s_->LoadFolders(ctx, project_id, env_ids);
  }

 private:
  // Shared ownership keeps the folder service alive for as long as this adapter is held.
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

// Exposes only the project cipher pair, so the secret service cannot reach the rest of key
// management, such as the Close that the wiring's clean-up calls.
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

// The secret service and project look-up as the secret-read handler uses them.
class SecretsProvider final : public secretapi::SecretsService {
 public:
  explicit SecretsProvider(std::shared_ptr<secret::Service> s) : s_(std::move(s)) {}
  // Returns a plain vector where the other look-ups return a Result, so a caller gets no error to
  // check from this one.
  std::vector<secret::ProcessedSecret> FetchAbsoluteSecrets(
      const context::Context& ctx, const std::vector<secret::AbsoluteSecretRef>& refs,
      const secret::AbsoluteFetchOpts& opts) override {
    return s_->FetchAbsoluteSecrets(ctx, refs, opts);
  }
  errutil::Result<std::vector<secret::Secret>> FindByFolderIds(
      const context::Context& ctx, const std::vector<uuid::UUID>& folder_ids,
      const std::optional<uuid::UUID>& user_id,
      const std::optional<secret::FindByFolderIdsFilter>& filter) override {
    return s_->FindByFolderIds(ctx, folder_ids, user_id, filter);
  }
  errutil::Result<secret::GetSecretByNameResult> GetSecretByName(
      const context::Context& ctx, const secret::GetSecretByNameOpts& opts) override {
    return s_->GetSecretByName(ctx, opts);
  }
  errutil::Result<secret::ListSecretsResult> ListSecrets(
      const context::Context& ctx, const secret::ListSecretsOpts& opts) override {
    return s_->ListSecrets(ctx, opts);
  }
  // Goes through the secret service, not through the import service that ImportProvider wraps.
  errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) override {
    return s_->LoadProjectImports(ctx, project_id);
  }

 private:
  std::shared_ptr<secret::Service> s_;
};

class AuditLogProvider final : public secretapi::AuditLogService {
 public:
  explicit AuditLogProvider(std::shared_ptr<auditlog::Service> s) : s_(std::move(s)) {}
  errutil::Status CreateAuditLog(const context::Context& ctx,
                                 const auditlog::CreateAuditLogDTO& dto) override {
    return s_->CreateAuditLog(ctx, dto);
  }

 private:
  std::shared_ptr<auditlog::Service> s_;
};

class ProjectProvider final : public secretapi::ProjectService {
 public:
  explicit ProjectProvider(std::shared_ptr<project::Service> s) : s_(std::move(s)) {}
  // Which of id and slug identifies the project, and what happens when both or neither is set, is
  // settled by the project service; this adapter passes them on as they came.
  errutil::Result<std::string> ResolveProjectID(const context::Context& ctx,
                                                const uuid::UUID& org_id,
                                                const std::optional<std::string>& id,
                                                const std::optional<std::string>& slug) override {
    return s_->ResolveProjectID(ctx, org_id, id, slug);
  }

 private:
  std::shared_ptr<project::Service> s_;
};

// Project permission resolution as the secret-read handler asks it: the ability
// of the caller's permission, behind the access checks.
class SecretChecker final : public secretapi::SecretPermission {
 public:
  // The checker takes over the ability, so it stays usable after the permission result it came
  // from is gone.
  explicit SecretChecker(tavrel::Ability ability) : checker_(std::move(ability)) {}
  // Describing a secret and reading its value are separate questions: neither method here consults
  // the other.
  bool CanDescribeSecret(std::string_view env, std::string_view path, std::string_view key,
                         const std::vector<std::string>& tags) const override {
    return checker_.CanDescribeSecret(env, path, key, tags);
  }
  bool CanReadSecretValue(std::string_view env, std::string_view path, std::string_view key,
                          const std::vector<std::string>& tags) const override {
    return checker_.CanReadSecretValue(env, path, key, tags);
  }

 private:
  permission::secretmanager::SecretAccessChecker checker_;
};

class PermissionProvider final : public secretapi::PermissionService {
 public:
  explicit PermissionProvider(std::shared_ptr<permission::Service> s) : s_(std::move(s)) {}
  errutil::Result<std::shared_ptr<const secretapi::SecretPermission>> GetProjectPermission(
      const context::Context& ctx, const secretapi::GetProjectPermissionArgs& args) override {
    // The handler's interface has an argument type of its own, so the fields are copied one by
    // one. A field added to both structs must be added here too, or it keeps its default without
    // any error.
    auto result = s_->GetProjectPermission(
        ctx, permission::GetProjectPermissionArgs{.Actor = args.Actor,
                                                  .ActorID = args.ActorID,
                                                  .ProjectID = args.ProjectID,
                                                  .ActorAuthMethod = args.ActorAuthMethod,
                                                  .ActorOrgID = args.ActorOrgID,
                                                  .ActionProjectType = args.ActionProjectType});
    // The error passes through unchanged. Success only means that the permission was resolved: the
    // checker returned below can still answer false for a given secret.
    if (!result) return errutil::Fail(result.error());
    // The result is local and not read again, so its ability can be moved out instead of copied.
    return std::make_shared<const SecretChecker>(std::move(result->Permission.Ability));
  }

 private:
  std::shared_ptr<permission::Service> s_;
};

}  // namespace

std::shared_ptr<secretapi::PermissionService> NewSecretPermission(
    std::shared_ptr<permission::Service> permission) {
  // Null stays null: a provider around a missing service would look present to
  // NewSecretHandlerDeps, which tests only the pointer.
  if (!permission) return nullptr;
  return std::make_shared<PermissionProvider>(std::move(permission));
}

std::optional<secretapi::HandlerDeps> NewSecretHandlerDeps(const Services& services,
                                                           const logutil::Logger& logger) {
  const SecretManagerServices& sm = services.SecretManager;
  // The audit log is left out of this test because it is optional. Without a database, for
  // example, Secret is null and the answer is nullopt.
  if (!sm.Secret || !sm.SecretPermission || !services.Platform.Project) return std::nullopt;
  // Project, AuditLog and Secrets get new adapters on each call, over the same shared services;
  // SecretPermission already is an adapter and is shared as it stands. AuditLog is null when no
  // audit service was wired, so users of these deps must expect that.
  return secretapi::HandlerDeps{
      .Logger = logger,
      .Permission = sm.SecretPermission,
      .Project = std::make_shared<ProjectProvider>(services.Platform.Project),
      .AuditLog = services.Platform.AuditLog
                      ? std::make_shared<AuditLogProvider>(services.Platform.AuditLog)
                      : nullptr,
      .Secrets = std::make_shared<SecretsProvider>(sm.Secret)};
}

SecretManagerServices NewSecretManagerServices(const context::Context& ctx,
                                               const logutil::Logger& logger, pg::DB* db,
                                               std::shared_ptr<kms::Service> kms) {
  SecretManagerServices out;
  // Returning before anything is built keeps the set all or nothing: with a database but no key
  // management, not even the folder service appears.
  if (db == nullptr || kms == nullptr) return out;
  out.SecretFolder = secretfolder::NewService(ctx, logger, {.DB = db});
  out.SecretImport = secretimport::NewService(ctx, logger, {.DB = db});
  out.Environment = environment::NewService(ctx, logger, {.DB = db});
  // The folder and import services must be built by now, because the providers copy their pointers
  // and would otherwise hold null. The key management pointer can be moved here, as this is its
  // last use.
  out.Secret =
      secret::NewService(ctx, logger,
                         secret::Deps{.DB = db,
                                      .Folders = std::make_shared<FolderProvider>(out.SecretFolder),
                                      .Imports = std::make_shared<ImportProvider>(out.SecretImport),
                                      .KMS = std::make_shared<KMSProvider>(std::move(kms))});
  return out;
}

}  // namespace kolvarine::api
