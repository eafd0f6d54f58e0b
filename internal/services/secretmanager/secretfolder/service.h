#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_SERVICE_H_

// The folder service: loads a project's whole folder tree in one query (read
// replica) and hands it back as a FolderLookup. Nothing is cached; each request
// loads its own tree. Safe to call from any thread.

#include <memory>
#include <string_view>
#include <vector>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/secretmanager/secretfolder/folder_lookup.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::secretfolder {

struct Deps {
  pg::DB* DB = nullptr;  // not owned; outlives the service
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps);

  // The folders of the project's environments that are not marked for deletion;
  // of all of them when `env_ids` is empty, else of those listed. A failure is the
  // application error "DatabaseError" "Failed to get folders".
  errutil::Result<FolderLookup> LoadFolders(const context::Context& ctx,
                                            std::string_view project_id,
                                            const std::vector<uuid::UUID>& env_ids) const;

 private:
  logutil::Logger logger_;
  pg::DB* db_;
};

std::unique_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::secretfolder

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRETFOLDER_SERVICE_H_
