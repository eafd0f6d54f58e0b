#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_FROM_CONFIG_H_

// The external-key step of start-up, before key management is built: the
// providers' service from the logger. It reads no setting of its own; the AWS
// credential chain reads the process environment when an assume-role key is
// used. Failures read "external kms: <cause>".
//
//   KV_ASSIGN_OR_RETURN(auto external, externalkms::NewServiceFromConfig(ctx, deps.Logger));
//   kms::StartFromConfig(ctx, deps.Logger, *deps.Config, deps.DB, deps.Hsm, external);

#include <memory>

#include "internal/ee/services/externalkms/service.h"

namespace kolvarine::externalkms {

errutil::Result<std::shared_ptr<Service>> NewServiceFromConfig(const context::Context& ctx,
                                                               const logutil::Logger& logger);

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_FROM_CONFIG_H_
