#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_SERVICE_H_

// The import service: loads all imports of a project in one query (read replica)
// and hands them back as an ImportLookup. Nothing is cached; each request loads its
// own. Safe to call from any thread.

#include <memory>
#include <string_view>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/services/secretmanager/secretimport/import_lookup.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::secretimport {

struct Deps {
  pg::DB* DB = nullptr;  // not owned; outlives the service
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps);

  // The imports held by folders of the project's environments that are not marked
  // for deletion (imports pointing into such environments are kept). A failure is
  // the application error "DatabaseError" "Failed to get imports for project".
  errutil::Result<ImportLookup> LoadProjectImports(const context::Context& ctx,
                                                   std::string_view project_id) const;

 private:
  logutil::Logger logger_;
  pg::DB* db_;
};

std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::secretimport

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETIMPORT_SERVICE_H_
