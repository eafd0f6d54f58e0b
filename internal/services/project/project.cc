/*
 * Reads single project rows from a replica and settles which project id a request means. GetByID
 * and GetBySlug differ in their query alone and share ReadOne, which separates "no such row" from
 * a real failure. ResolveProjectID builds on GetBySlug and is where plain failures are turned into
 * application errors.
 */
#include "internal/services/project/project.h"

#include <utility>

#include "internal/database/pg/db.h"
#include "internal/libs/errutil/error.h"

namespace kolvarine::project {
namespace {

constexpr std::string_view kByIDQuery =
    R"(SELECT id, name, slug, "orgId", type FROM projects WHERE id = @projectID)";
// The organisation is part of the key because a slug may occur in more than one of them; by slug
// alone the query could match several projects.
constexpr std::string_view kBySlugQuery =
    R"(SELECT id, name, slug, "orgId", type FROM projects WHERE slug = @slug AND "orgId" = @orgID)";

// The row as scanned; `Type` may be NULL.
struct projectRow {
  std::string ID;
  std::string Name;
  std::string Slug;
  uuid::UUID OrgID;
  std::optional<std::string> Type;
};

// One project, none for no row, or the failure unchanged.
errutil::Result<std::optional<Project>> ReadOne(errutil::Result<pg::Row> row) {
  // A missing row arrives as an error from QueryRow. It is turned into an empty optional here, so
  // that callers can tell an unknown project from a broken query.
  if (!row) {
    if (pg::IsNoRows(row.error())) return std::nullopt;
    return errutil::Fail(row.error());
  }
  projectRow r;
  pg::RowReader reader(*row);
  reader.Read("id", r.ID).Read("name", r.Name).Read("slug", r.Slug).Read("orgId", r.OrgID);
  // Type is read into an optional so that NULL can be held; it becomes the empty text when the
  // Project is built.
  reader.Read("type", r.Type);
  if (!reader.status()) return errutil::Fail(reader.status().error());
  return Project{.ID = std::move(r.ID),
                 .Name = std::move(r.Name),
                 .Slug = std::move(r.Slug),
                 .OrgID = r.OrgID,
                 .Type = std::move(r.Type).value_or("")};
}

// Empty text counts as not given, which lets an empty id fall through to the slug.
bool Given(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }

}  // namespace

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "project"}})), db_(deps.DB) {}

errutil::Result<std::optional<Project>> Service::GetByID(const context::Context& ctx,
                                                         std::string_view id) const {
  return ReadOne(db_->Replica().QueryRow(ctx, kByIDQuery, {{"projectID", id}}));
}

errutil::Result<std::optional<Project>> Service::GetBySlug(const context::Context& ctx,
                                                           const uuid::UUID& org_id,
                                                           std::string_view slug) const {
  return ReadOne(db_->Replica().QueryRow(ctx, kBySlugQuery, {{"slug", slug}, {"orgID", org_id}}));
}

errutil::Result<std::string> Service::ResolveProjectID(
    const context::Context& ctx, const uuid::UUID& org_id, const std::optional<std::string>& id,
    const std::optional<std::string>& slug) const {
  // An id wins over a slug even when both are given, and it costs no query. The caller therefore
  // cannot conclude that the project exists, or that it belongs to org_id.
  if (Given(id)) return *id;
  if (!Given(slug)) {
    return errutil::Fail(errutil::BadRequest("Either workspaceId or workspaceSlug is required"));
  }
  auto found = GetBySlug(ctx, org_id, *slug);
  if (!found) {
    // The cause is attached with the slug for diagnosis, while the message of the error itself
    // stays general.
    return errutil::Fail(errutil::DatabaseErr("Failed to resolve project")
                             .WithErrf(found.error(), "ResolveProjectID(slug={})", *slug));
  }
  if (!found->has_value()) return errutil::Fail(errutil::NotFound("Project not found"));
  return (*found)->ID;
}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_unique<Service>(logger, deps);
}

}  // namespace kolvarine::project
