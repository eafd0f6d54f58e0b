/*
 * Loads a project's folders with one joined query and hands them over as a FolderLookup.
 * LoadFolders completes the SQL with its conditions and runs it on the replica; ScanRows then
 * turns the result into folderRow values, which are moved into the lookup. A failed query and a
 * failed scan leave through the same wrapper, so callers see one message for both.
 */
#include "internal/services/secretmanager/secretfolder/service.h"

#include <string>
#include <utility>

#include "internal/database/pg/db.h"
#include "internal/database/pg/qb/where.h"
#include "internal/libs/errutil/error.h"

namespace kolvarine::secretfolder {
namespace {

// Ends in an open WHERE, so the text is valid SQL only once a condition follows. ScanRows reads by
// position: a change to this column list must be made there too.
constexpr std::string_view kSelect =
    R"(SELECT folder.id, folder.name, folder."parentId", folder."envId", env.slug FROM secret_folders folder INNER JOIN project_environments env ON folder."envId" = env.id WHERE )";

errutil::Result<std::vector<folderRow>> ScanRows(const pg::Rows& rows) {
  std::vector<folderRow> out(rows.size());
  if (rows.empty()) return out;
  // The columns by position: one name look-up per result, not per value.
  const int id = 0, name = 1, parent = 2, env = 3, slug = 4;
  for (size_t i = 0; i < rows.size(); ++i) {
    const pg::Row row = rows[i];
    folderRow& r = out[i];
    KV_RETURN_IF_ERROR(row.ScanAt(id, "id", r.ID));
    KV_RETURN_IF_ERROR(row.ScanAt(name, "name", r.Name));
    KV_RETURN_IF_ERROR(row.ScanAt(parent, "parentId", r.ParentID));
    KV_RETURN_IF_ERROR(row.ScanAt(env, "envId", r.EnvID));
    KV_RETURN_IF_ERROR(row.ScanAt(slug, "slug", r.EnvSlug));
  }
  return out;
}

}  // namespace

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "secretfolder"}})), db_(deps.DB) {}

errutil::Result<FolderLookup> Service::LoadFolders(const context::Context& ctx,
                                                   std::string_view project_id,
                                                   const std::vector<uuid::UUID>& env_ids) const {
  // The two fixed conditions mean the clause is never empty, even without environment ids.
  qb::Where where =
      qb::NewWhere({R"(env."projectId" = @projectID)", R"(env."deleteAfter" IS NULL)"});
  where.AddIf(!env_ids.empty(), R"(folder."envId" = ANY(@envIDs))");
  const std::string sql = std::string(kSelect) + where.String();
  auto failed = [&](const errutil::Err& err) {
    return errutil::Fail(errutil::DatabaseErr("Failed to get folders")
                             .WithErrf(err, "LoadFolders(projectId={})", project_id));
  };
  // envIDs is bound even when the list is empty and the SQL has no @envIDs.
  auto rows = db_->Replica().Query(ctx, sql, {{"projectID", project_id}, {"envIDs", env_ids}});
  if (!rows) return failed(rows.error());
  auto scanned = ScanRows(*rows);
  if (!scanned) return failed(scanned.error());
  return FolderLookup(std::move(*scanned));
}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_unique<Service>(logger, deps);
}

}  // namespace kolvarine::secretfolder
