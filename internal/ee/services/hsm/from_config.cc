/*
 * Copies the HSM settings into a Config and passes it to Service::NewService, whose result is
 * returned unchanged; the caller still has to start the service.
 */
#include "internal/ee/services/hsm/from_config.h"

namespace kolvarine::hsm {

Config ConfigFromConfig(const config::Config& cfg) {
  return Config{
      .LibPath = cfg.HSM_LIB_PATH,
      .Slot = cfg.HSM_SLOT,
      .TokenLabel = "",
      .Pin = cipher::SecretBytes(std::string_view(cfg.HSM_PIN)),
      .KeyLabel = cfg.HSM_KEY_LABEL,
  };
}

errutil::Result<std::unique_ptr<Service>> NewServiceFromConfig(const config::Config& cfg) {
  return Service::NewService(ConfigFromConfig(cfg));
}

}  // namespace kolvarine::hsm
