#ifndef KOLVARINE_INTERNAL_SERVICES_KMS_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_SERVICES_KMS_FROM_CONFIG_H_

// The key-management step of start-up: build the service from the configuration
// and the database handle, then load the root key (or create it on a fresh
// database). The wiring calls it before any route is registered, so no request
// is ever served without a root key:
//
//   auto kms = kms::StartFromConfig(ctx, deps.Logger, *deps.Config, deps.DB,
//                                   deps.Hsm, external_kms);
//   if (!kms) return Fail(Wrap(kms.error(), "platform services"));
//   std::shared_ptr<kms::Service> service = std::move(*kms);
//   cleanup = [service] { service->Close(); };
//
// `hsm` is handed in only when an HSM is configured and started; its presence is
// the HSM-present flag of Start. Failures read "kms: <cause>" or
// "kms start: <cause>"; the service logs nothing of its keys.

#include <memory>

#include "internal/config/config.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/services/kms/deps.h"
#include "internal/services/kms/service.h"

namespace kolvarine::kms {

// The three settings key management copies from the configuration.
Settings SettingsFromConfig(const config::Config& cfg);

errutil::Result<std::unique_ptr<Service>> StartFromConfig(
    const context::Context& ctx, const logutil::Logger& logger, const config::Config& cfg,
    pg::DB* db, std::shared_ptr<HsmService> hsm, std::shared_ptr<ExternalKmsService> external_kms);

}  // namespace kolvarine::kms

#endif  // KOLVARINE_INTERNAL_SERVICES_KMS_FROM_CONFIG_H_
