/*
 * Copies three settings out of the configuration, bundles them with the database handle and the
 * two optional services, and passes the bundle to StartService.
 */
#include "internal/services/kms/from_config.h"

#include <utility>

namespace kolvarine::kms {

Settings SettingsFromConfig(const config::Config& cfg) {
  return Settings{
      .ENCRYPTION_KEY = cfg.ENCRYPTION_KEY,
      .ROOT_ENCRYPTION_KEY = cfg.ROOT_ENCRYPTION_KEY,
      .FIPS_ENABLED = cfg.FIPS_ENABLED,
  };
}

errutil::Result<std::unique_ptr<Service>> StartFromConfig(
    const context::Context& ctx, const logutil::Logger& logger, const config::Config& cfg,
    pg::DB* db, std::shared_ptr<HsmService> hsm, std::shared_ptr<ExternalKmsService> external_kms) {
  // Taken before the move below: std::move leaves `hsm` null, so a later test would report no HSM
  // even when one was given.
  const bool hsm_present = hsm != nullptr;
  return StartService(ctx, logger,
                      Deps{.db = db,
                           .hsm = std::move(hsm),
                           .externalKms = std::move(external_kms),
                           .config = SettingsFromConfig(cfg)},
                      hsm_present);
}

}  // namespace kolvarine::kms
