/*
 * Reads a project's imports from the replica in one query and builds an ImportLookup from them.
 * LoadProjectImports runs the fixed SQL, ScanRows copies the result into importRow values, and the
 * lookup's constructor does the sorting and indexing. Errors from the query and from the scan are
 * wrapped alike, with the project id added to the inner error.
 */
#include "internal/services/secretmanager/secretimport/service.h"

#include <utility>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/libs/errutil/error.h"

namespace kolvarine::secretimport {
namespace {

// The joins test the environment of the holding folder, not the import's target, so an import
// pointing outside the project is still loaded. ImportLookup sorts again by folder and position;
// the row order here matters to it only for equal positions.
constexpr std::string_view kQuery =
    R"(SELECT imp.id, imp."importPath", imp."importEnv", imp.position, imp."folderId", imp."isReplication", imp."isReserved" FROM secret_imports imp INNER JOIN secret_folders folder ON imp."folderId" = folder.id INNER JOIN project_environments env ON folder."envId" = env.id WHERE env."projectId" = @projectID AND env."deleteAfter" IS NULL ORDER BY imp."folderId" ASC, imp.position ASC)";

errutil::Result<std::vector<importRow>> ScanRows(const pg::Rows& rows) {
  // No rows give an empty vector, and so an empty lookup instead of an error.
  std::vector<importRow> out(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const pg::Row row = rows[i];
    importRow& r = out[i];
    // Positions 0 to 6 follow the SELECT list and must change with it.
    KV_RETURN_IF_ERROR(row.ScanAt(0, "id", r.ID));
    KV_RETURN_IF_ERROR(row.ScanAt(1, "importPath", r.ImportPath));
    KV_RETURN_IF_ERROR(row.ScanAt(2, "importEnv", r.ImportEnvID));
    KV_RETURN_IF_ERROR(row.ScanAt(3, "position", r.Position));
    KV_RETURN_IF_ERROR(row.ScanAt(4, "folderId", r.FolderID));
    // The two flags are optional so that NULL can be told from false; ImportLookup treats both as
    // unset.
    KV_RETURN_IF_ERROR(row.ScanAt(5, "isReplication", r.IsReplication));
    KV_RETURN_IF_ERROR(row.ScanAt(6, "isReserved", r.IsReserved));
  }
  return out;
}

}  // namespace

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "secretimport"}})), db_(deps.DB) {}

errutil::Result<ImportLookup> Service::LoadProjectImports(const context::Context& ctx,
                                                          std::string_view project_id) const {
  auto failed = [&](const errutil::Err& err) {
    return errutil::Fail(errutil::DatabaseErr("Failed to get imports for project")
                             .WithErrf(err, "LoadProjectImports(projectId={})", project_id));
  };
  auto rows = db_->Replica().Query(ctx, kQuery, {{"projectID", project_id}});
  if (!rows) return failed(rows.error());
  auto scanned = ScanRows(*rows);
  if (!scanned) return failed(scanned.error());
  return ImportLookup(std::move(*scanned));
}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_unique<Service>(logger, deps);
}

}  // namespace kolvarine::secretimport
