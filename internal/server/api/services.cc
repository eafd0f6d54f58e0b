#include "internal/server/api/services.h"

#include "internal/services/kms/startup.h"

namespace kolvarine::api {

namespace {

// Builds key management and loads or creates its root key before any route is
// served. The external providers are not part of the build yet, so keys that
// live with a provider cannot be used.
errutil::Result<std::shared_ptr<kms::Service>> NewKMS(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  if (deps.DB == nullptr || deps.Config == nullptr) return nullptr;
  auto service = kms::StartFromConfig(ctx, deps.Logger, *deps.Config, deps.DB, deps.Hsm,
                                      /*external_kms=*/nullptr);
  if (!service) return errutil::Fail(service.error());
  return std::shared_ptr<kms::Service>(std::move(*service));
}

errutil::Result<PlatformServices> NewPlatformServices(const context::Context& ctx,
                                                      const ServiceDeps& deps) {
  PlatformServices platform;
  auto kms = NewKMS(ctx, deps);
  if (!kms) return errutil::Fail(kms.error());
  platform.KMS = std::move(*kms);
  platform.RateLimitEnabled =
      deps.Config != nullptr && deps.Config->RATE_LIMIT_ENABLED && deps.Config->IsProductionMode;
  return platform;
}

SecretManagerServices NewSecretManagerServices(const ServiceDeps&) { return {}; }

}  // namespace

errutil::Result<Wired> NewServices(const context::Context& ctx, const ServiceDeps& deps) {
  auto platform = NewPlatformServices(ctx, deps);
  if (!platform) return errutil::Fail(errutil::Wrap(platform.error(), "platform services"));
  auto services = std::make_shared<Services>();
  services->Platform = std::move(*platform);
  services->SecretManager = NewSecretManagerServices(deps);
  std::shared_ptr<kms::Service> kms = services->Platform.KMS;
  return Wired{std::move(services), [kms] {
                 if (kms) kms->Close();
               }};
}

}  // namespace kolvarine::api
