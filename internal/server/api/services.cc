#include "internal/server/api/services.h"

namespace kolvarine::api {

namespace {

errutil::Result<PlatformServices> NewPlatformServices(const context::Context&,
                                                      const ServiceDeps& deps) {
  PlatformServices platform;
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
  return Wired{std::move(services), [] {}};
}

}  // namespace kolvarine::api
