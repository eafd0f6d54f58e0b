#include "internal/server/api/services.h"

#include "internal/server/api/secretmanager_services.h"
#include "internal/services/kms/from_config.h"
#include "internal/services/project/project.h"

namespace kolvarine::api {

namespace {

// Builds key management and loads or creates its root key before any route is
// served. The external providers are not part of the build yet, so keys that
// live with a provider cannot be used.
errutil::Result<std::shared_ptr<kms::Service>> NewKMS(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  if (deps.DB == nullptr || deps.Config == nullptr) return nullptr;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<kms::Service> service,
                      kms::StartFromConfig(ctx, deps.Logger, *deps.Config, deps.DB, deps.Hsm,
                                           /*external_kms=*/nullptr));
  return service;
}

errutil::Result<PlatformServices> NewPlatformServices(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  PlatformServices platform;
  KV_ASSIGN_OR_RETURN(platform.KMS, NewKMS(ctx, deps));
  if (deps.DB != nullptr) platform.Project = project::NewService(ctx, deps.Logger, {.DB = deps.DB});
  platform.RateLimitEnabled =
      deps.Config != nullptr && deps.Config->RATE_LIMIT_ENABLED && deps.Config->IsProductionMode;
  return platform;
}

}  // namespace

errutil::Result<Wired> NewServices(const context::Context& ctx, const ServiceDeps& deps) {
  auto services = std::make_shared<Services>();
  KV_ASSIGN_OR_RETURN(services->Platform, NewPlatformServices(ctx, deps), "platform services");
  services->SecretManager =
      NewSecretManagerServices(ctx, deps.Logger, deps.DB, services->Platform.KMS);
  std::shared_ptr<kms::Service> kms = services->Platform.KMS;
  return Wired{std::move(services), [kms] {
                 if (kms) kms->Close();
               }};
}

}  // namespace kolvarine::api
