#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_ENVIRONMENT_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_ENVIRONMENT_SERVICE_H_

// The environment service. It has no operations yet: environments are read as part
// of the folder tree (secretfolder). The wiring keeps it with the other
// secret-manager services.

#include <memory>

#include "internal/libs/context/context.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::environment {

struct Deps {
  pg::DB* DB = nullptr;  // not owned; outlives the service
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps)
      : logger_(logger.With({{"service", "environment"}})), db_(deps.DB) {}

 private:
  logutil::Logger logger_;
  [[maybe_unused]] pg::DB* db_;
};

inline std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                           Deps deps) {
  return std::make_unique<Service>(logger, deps);
}

}  // namespace kolvarine::environment

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_ENVIRONMENT_SERVICE_H_
