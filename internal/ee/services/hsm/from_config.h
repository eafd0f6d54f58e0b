#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_FROM_CONFIG_H_

// Building the HSM service from the process configuration. Start-up calls it
// only when cfg.IsHsmConfigured (HSM_LIB_PATH, HSM_PIN and HSM_KEY_LABEL all set):
//
//   auto hsm = hsm::NewServiceFromConfig(cfg);
//   if (!hsm) { logger.Error("failed to initialize HSM", {{"error", hsm.error()}}); ... }
//   if (auto s = (*hsm)->StartService(); !s) { /* "failed to start HSM service" */ }
//   logger.Info("HSM service started");

#include <memory>

#include "internal/config/config.h"
#include "internal/ee/services/hsm/service.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::hsm {

// HSM_LIB_PATH, HSM_SLOT, HSM_PIN and HSM_KEY_LABEL; the slot number selects the
// token (no token label).
Config ConfigFromConfig(const config::Config& cfg);

errutil::Result<std::unique_ptr<Service>> NewServiceFromConfig(const config::Config& cfg);

}  // namespace kolvarine::hsm

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_FROM_CONFIG_H_
