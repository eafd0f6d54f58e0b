#include "internal/ee/services/externalkms/from_config.h"

namespace kolvarine::externalkms {

errutil::Result<std::shared_ptr<Service>> NewServiceFromConfig(const context::Context& ctx,
                                                               const logutil::Logger& logger) {
  KV_ASSIGN_OR_RETURN(std::shared_ptr<Service> service, NewService(ctx, logger), "external kms");
  return service;
}

}  // namespace kolvarine::externalkms
