#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_HANDLER_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_HANDLER_H_

// The hand-written side of the secret-read routes: the caller's project
// permission, the service read, the describe and read-value checks of every
// secret, reference expansion and the answer records. Nothing survives a
// request; the handler may serve any number of requests at once.
//
// Permission checks use the folder path in its canonical form ("//a", "a" and
// "/a/" are all checked as "/a"), so that the way a path is written cannot step
// around a rule on it; answers keep the path as reported.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/identity/identity.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/api/secretmanager/secret/api.h"
#include "internal/services/auditlog/dto.h"
#include "internal/services/secretmanager/secret/read.h"

namespace kolvarine::secretapi {

namespace store = ::kolvarine::secret;

// What the checks of one caller in one project answer (the access checks over
// the caller's ability). Both take the environment slug, the folder path, the
// key and the secret's tag slugs.
class SecretPermission {
 public:
  virtual ~SecretPermission() = default;
  virtual bool CanDescribeSecret(std::string_view env, std::string_view path, std::string_view key,
                                 const std::vector<std::string>& tags) const = 0;
  virtual bool CanReadSecretValue(std::string_view env, std::string_view path, std::string_view key,
                                  const std::vector<std::string>& tags) const = 0;
};

struct GetProjectPermissionArgs {
  identity::ActorType Actor;
  uuid::UUID ActorID;
  std::string ProjectID;
  identity::ActorAuthMethod ActorAuthMethod;
  uuid::UUID ActorOrgID;
  std::string ActionProjectType;
};

class PermissionService {
 public:
  virtual ~PermissionService() = default;
  // The caller's permission in the project; failures are application errors.
  virtual errutil::Result<std::shared_ptr<const SecretPermission>> GetProjectPermission(
      const context::Context& ctx, const GetProjectPermissionArgs& args) = 0;
};

class ProjectService {
 public:
  virtual ~ProjectService() = default;
  virtual errutil::Result<std::string> ResolveProjectID(const context::Context& ctx,
                                                        const uuid::UUID& org_id,
                                                        const std::optional<std::string>& id,
                                                        const std::optional<std::string>& slug) = 0;
};

// The audit log. The read routes record nothing, so nothing calls it yet.
class AuditLogService {
 public:
  virtual ~AuditLogService() = default;
  virtual errutil::Status CreateAuditLog(const context::Context& ctx,
                                         const auditlog::CreateAuditLogDTO& dto) = 0;
};

class SecretsService {
 public:
  virtual ~SecretsService() = default;
  virtual std::vector<store::ProcessedSecret> FetchAbsoluteSecrets(
      const context::Context& ctx, const std::vector<store::AbsoluteSecretRef>& refs,
      const store::AbsoluteFetchOpts& opts) = 0;
  virtual errutil::Result<std::vector<store::Secret>> FindByFolderIds(
      const context::Context& ctx, const std::vector<uuid::UUID>& folder_ids,
      const std::optional<uuid::UUID>& user_id,
      const std::optional<store::FindByFolderIdsFilter>& filter) = 0;
  virtual errutil::Result<store::GetSecretByNameResult> GetSecretByName(
      const context::Context& ctx, const store::GetSecretByNameOpts& opts) = 0;
  virtual errutil::Result<store::ListSecretsResult> ListSecrets(
      const context::Context& ctx, const store::ListSecretsOpts& opts) = 0;
  virtual errutil::Result<secretimport::ImportLookup> LoadProjectImports(
      const context::Context& ctx, std::string_view project_id) = 0;
};

struct HandlerDeps {
  logutil::Logger Logger;
  std::shared_ptr<PermissionService> Permission;
  std::shared_ptr<ProjectService> Project;
  std::shared_ptr<AuditLogService> AuditLog;  // may be absent
  std::shared_ptr<SecretsService> Secrets;
};

// "a, b,,c " gives a, b and c; nothing left gives none.
std::optional<std::vector<std::string>> ParseTagSlugs(const std::optional<std::string>& text);
// "key=env,value=prod|Key = team,VALUE= Core" gives (env, prod) and (team, Core);
// groups without both a key and a value are dropped; nothing left gives none.
std::optional<std::vector<store::MetadataFilter>> ParseMetadataFilter(
    const std::optional<std::string>& text);

class Handler final : public ServiceInterface {
 public:
  oapi::HandlerResult<GetSecretByNameRawV3ResponseData> GetSecretByNameRawV3(
      const context::Context& ctx, const GetSecretByNameRawV3ServiceRequestOptions& o) override;
  oapi::HandlerResult<GetSecretByNameV4ResponseData> GetSecretByNameV4(
      const context::Context& ctx, const GetSecretByNameV4ServiceRequestOptions& o) override;
  oapi::HandlerResult<ListSecretsRawV3ResponseData> ListSecretsRawV3(
      const context::Context& ctx, const ListSecretsRawV3ServiceRequestOptions& o) override;
  oapi::HandlerResult<ListSecretsV4ResponseData> ListSecretsV4(
      const context::Context& ctx, const ListSecretsV4ServiceRequestOptions& o) override;

  // How a list treats personal secrets.
  enum class PersonalOverrideMode { kKeepAll = 0, kSharedOnly = 1, kMergeOverrides = 2 };

 private:
  struct getSecretByNameParams;
  struct listSecretsParams;

  friend std::shared_ptr<Handler> NewHandler(HandlerDeps deps);
  explicit Handler(HandlerDeps deps) : deps_(std::move(deps)) {}

  errutil::Result<SecretRaw> getSecretByName(const context::Context& ctx,
                                             const identity::Identity& id,
                                             const getSecretByNameParams& p);
  errutil::Result<ListSecretsResponse> listSecrets(const context::Context& ctx,
                                                   const identity::Identity& id,
                                                   const listSecretsParams& p);
  errutil::Result<std::shared_ptr<const SecretPermission>> Permission(
      const context::Context& ctx, const identity::Identity& id, const std::string& project_id);
  // Runs the expander over `candidates` (already checked readable).
  errutil::Status Expand(const context::Context& ctx, const SecretPermission& permission,
                         std::vector<store::ProcessedSecret*> candidates,
                         const std::string& project_id, const secretfolder::FolderLookup& folders,
                         const kms::CipherPair& pair, const std::optional<uuid::UUID>& user_id);

  HandlerDeps deps_;
};

// Binds handler="secrets" to the route group's logger.
std::shared_ptr<Handler> NewHandler(HandlerDeps deps);

}  // namespace kolvarine::secretapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_HANDLER_H_
