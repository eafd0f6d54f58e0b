/*
 * Builds the services in dependency order and pairs them with the clean-up that closes them.
 * NewServices makes the platform services first, since the secret-manager services need key
 * management and permission resolution from them. A missing handle, such as a null database,
 * leaves the services that need it null and is not an error, whereas a failing key management
 * start fails the whole wiring. Later steps therefore test their inputs for null and pass the
 * absence on.
 */
#include "internal/server/api/services.h"

#include "internal/ee/services/externalkms/from_config.h"
#include "internal/ee/services/ratelimit/from_config.h"
#include "internal/server/api/auditlog_services.h"
#include "internal/server/api/secretmanager_services.h"
#include "internal/server/api/shared/error_handler.h"
#include "internal/services/assumeprivilege/service.h"
#include "internal/services/auth/apiauth/authenticator.h"
#include "internal/services/kms/from_config.h"
#include "internal/services/permission/service.h"
#include "internal/services/project/project.h"

namespace kolvarine::api {

namespace {

// Builds the external key providers, then key management over them, and loads
// or creates the root key before any route is served.
errutil::Result<std::shared_ptr<kms::Service>> NewKMS(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  // This null is a successful result, not a failure, so the wiring carries on without key
  // management. NewSecretManagerServices then sees the null and builds nothing.
  if (deps.DB == nullptr || deps.Config == nullptr) return nullptr;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<externalkms::Service> external,
                      externalkms::NewServiceFromConfig(ctx, deps.Logger));
  // The external providers are created first because key management takes them over here; an error
  // in either step returns at once.
  KV_ASSIGN_OR_RETURN(
      std::shared_ptr<kms::Service> service,
      kms::StartFromConfig(ctx, deps.Logger, *deps.Config, deps.DB, deps.Hsm, std::move(external)));
  return service;
}

// Permission resolution as assumed privileges ask it.
class AssumePermission final : public assumeprivilege::PermissionService {
 public:
  explicit AssumePermission(std::shared_ptr<permission::Service> s) : s_(std::move(s)) {}
  errutil::Result<permission::GetProjectPermissionResult> GetProjectPermission(
      const context::Context& ctx,
      const permission::GetProjectPermissionArgs& args) const override {
    return s_->GetProjectPermission(ctx, args);
  }

 private:
  std::shared_ptr<permission::Service> s_;
};

// Assumed privileges as the authenticator verifies a user's cookie.
class CookieVerifier final : public apiauth::AssumePrivilegeVerifier {
 public:
  explicit CookieVerifier(std::shared_ptr<assumeprivilege::Service> s) : s_(std::move(s)) {}
  errutil::Result<identity::AssumedPrivilegeDetails> VerifyAssumePrivilegeToken(
      const context::Context& ctx, const apiauth::VerifyTokenOpts& opts) const override {
    // Copied field by field because the authenticator and the assumed-privileges service each
    // declare an option type of their own.
    return s_->VerifyAssumePrivilegeToken(ctx, {.Token = opts.Token,
                                                .TokenVersionID = opts.TokenVersionID,
                                                .AuthMethod = opts.AuthMethod,
                                                .OrgID = opts.OrgID});
  }

 private:
  std::shared_ptr<assumeprivilege::Service> s_;
};

// Assumed privileges sign and verify with AUTH_SECRET and ask permission
// resolution; absent without it.
std::shared_ptr<assumeprivilege::Service> NewAssumePrivilege(
    const context::Context& ctx, const ServiceDeps& deps,
    std::shared_ptr<permission::Service> permission) {
  // Permission resolution exists only with a database, so without one this is null as well, even
  // when a configuration is present.
  if (permission == nullptr || deps.Config == nullptr) return nullptr;
  return assumeprivilege::NewService(
      ctx, deps.Logger,
      {.AuthSecret = cipher::SecretBytes(std::string_view(deps.Config->AUTH_SECRET)),
       .Permission = std::make_shared<AssumePermission>(std::move(permission))});
}

// Authentication verifies tokens with AUTH_SECRET and answers refusals through an
// error handler on the base logger; a user's assumed-privileges cookie goes to
// `assume_privilege`.
std::shared_ptr<apiauth::ApiAuthenticator> NewAuthenticator(
    const ServiceDeps& deps, std::shared_ptr<assumeprivilege::Service> assume_privilege) {
  if (deps.DB == nullptr || deps.Config == nullptr || deps.KeyStore == nullptr) return nullptr;
  // The callback below captures this pointer by value, which keeps the error handler alive as long
  // as the authenticator holds the callback.
  auto errors = shared::NewErrorHandler(deps.Logger);
  return apiauth::NewApiAuthenticator({
      .Logger = deps.Logger,
      .DB = deps.DB,
      .KeyStore = deps.KeyStore,
      .AuthSecret = cipher::SecretBytes(std::string_view(deps.Config->AUTH_SECRET)),
      .AssumePrivilege = assume_privilege
                             ? std::make_shared<CookieVerifier>(std::move(assume_privilege))
                             : nullptr,
      .HandleError = [errors](server::ResponseWriter& w, const server::Request& r, int status,
                              const errutil::Err& err) { errors->HandleError(w, r, status, err); },
      .TrustProxyHeaders = deps.Config->TRUST_PROXY_HEADERS,
  });
}

errutil::Result<PlatformServices> NewPlatformServices(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  PlatformServices platform;
  // Key management comes first as the only step here that can return an error, so a failure leaves
  // before the other services are built.
  KV_ASSIGN_OR_RETURN(platform.KMS, NewKMS(ctx, deps));
  if (deps.DB != nullptr) {
    platform.Project = project::NewService(ctx, deps.Logger, {.DB = deps.DB});
    platform.Permission = permission::NewService(ctx, deps.Logger, {.db = deps.DB});
  }
  // The order matters from here: assumed privileges need Permission, the authenticator needs
  // AssumePrivilege, and the audit log needs Project. Moving a line up would hand over a null
  // pointer, and the dependent service would be missing or incomplete without an error.
  platform.AssumePrivilege = NewAssumePrivilege(ctx, deps, platform.Permission);
  platform.ApiAuthenticator = NewAuthenticator(deps, platform.AssumePrivilege);
  platform.AuditLog = NewAuditLog(ctx, deps, platform.Project);
  if (deps.Config != nullptr) {
    platform.RateLimit = ratelimit::NewServiceFromConfig(deps.Logger, *deps.Config, deps.Redis);
  }
  return platform;
}

}  // namespace

errutil::Result<Wired> NewServices(const context::Context& ctx, const ServiceDeps& deps) {
  auto services = std::make_shared<Services>();
  // The last argument names the step in the error text, which gives messages such as "platform
  // services: kms start: <cause>".
  KV_ASSIGN_OR_RETURN(services->Platform, NewPlatformServices(ctx, deps), "platform services");
  services->SecretManager =
      NewSecretManagerServices(ctx, deps.Logger, deps.DB, services->Platform.KMS);
  services->SecretManager.SecretPermission = NewSecretPermission(services->Platform.Permission);
  // These copies are taken before `services` is moved into the result. The clean-up owns its own
  // references, so it works even if the caller has already dropped the services.
  std::shared_ptr<kms::Service> kms = services->Platform.KMS;
  std::shared_ptr<ratelimit::Service> rate_limit = services->Platform.RateLimit;
  return Wired{std::move(services), [kms, rate_limit] {
                 // Each part may be absent: there is no limiter without a configuration, a limiter
                 // may have no counter, and there is no key management without a database.
                 if (rate_limit && rate_limit->counter()) rate_limit->counter()->Close();
                 if (kms) kms->Close();
               }};
}

}  // namespace kolvarine::api
