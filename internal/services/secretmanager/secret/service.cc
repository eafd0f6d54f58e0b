/*
 * Reads secrets together with the tags, metadata, rotation links and reminders joined to them,
 * either for a set of folders or for one key and type. Both lookups append conditions and an order
 * to one shared select, run it on the replica with binary results and let ScanSecretRows fold the
 * rows. The select's column names are the ones the fold looks up, so the two must change together.
 * For folders, building the SQL also binds its arguments, so it comes before the query; paging
 * comes last, on folded secrets.
 */
#include "internal/services/secretmanager/secret/service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "internal/database/pg/db.h"
#include "internal/database/pg/qb/where.h"
#include "internal/services/secretmanager/secret/rows.h"

namespace kolvarine::secret {
namespace {

// The select both queries share; their conditions and order follow "WHERE ".
constexpr std::string_view kSelect =
    R"(SELECT secret.id, secret.version, secret.type, secret.key, secret."encryptedValue", secret."encryptedComment", secret."skipMultilineEncoding", secret.metadata, secret."userId", secret."folderId", secret."createdAt", secret."updatedAt", )"
    R"(tag.id AS tag_id, tag.slug AS tag_slug, tag.color AS tag_color, )"
    R"(meta.id AS meta_id, meta.key AS meta_key, meta.value AS meta_value, meta."encryptedValue" AS meta_encrypted_value, )"
    R"(rotationMapping."rotationId", )"
    R"(reminder.message AS reminder_note, reminder."repeatDays" AS reminder_repeat_days, )"
    R"(recipient.id AS recipient_id, recipientUser.id AS recipient_user_id, recipientUser.username AS recipient_username, recipientUser.email AS recipient_email )"
    R"(FROM secrets_v2 secret )"
    R"(LEFT JOIN secret_v2_tag_junction tagJunction ON secret.id = tagJunction."secrets_v2Id" )"
    R"(LEFT JOIN secret_tags tag ON tagJunction."secret_tagsId" = tag.id )"
    R"(LEFT JOIN resource_metadata meta ON secret.id = meta."secretId" )"
    R"(LEFT JOIN secret_rotation_v2_secret_mappings rotationMapping ON secret.id = rotationMapping."secretId" )"
    R"(LEFT JOIN reminders reminder ON secret.id = reminder."secretId" )"
    R"(LEFT JOIN reminders_recipients recipient ON reminder.id = recipient."reminderId" )"
    R"(LEFT JOIN users recipientUser ON recipient."userId" = recipientUser.id )"
    R"(WHERE )";

// Among a secret's rows: metadata, then tags, in the order they were made.
constexpr std::string_view kJoinedOrder =
    R"(meta."createdAt" ASC NULLS FIRST, meta.id ASC NULLS FIRST, tag."createdAt" ASC NULLS FIRST, tag.id ASC NULLS FIRST)";

// Other comparisons may be joined to this one with OR; they share the one pattern, which
// FolderQuery binds only when there is a search text.
constexpr std::string_view kKeyIlike = "secret.key ILIKE @searchPattern";

// The index keeps the filters' parameters apart: the first binds metaKey0 and metaValue0, the
// second metaKey1 and metaValue1.
std::string MetaKeyParam(size_t i) { return "metaKey" + std::to_string(i); }
std::string MetaValueParam(size_t i) { return "metaValue" + std::to_string(i); }

// The conditions and arguments of one FindByFolderIds call.
std::string FolderQuery(const std::optional<uuid::UUID>& user_id,
                        const std::optional<FindByFolderIdsFilter>& filter, pg::Args& args) {
  // The caller has already put folderIDs and userID into args. Each further parameter is bound
  // below next to the condition that names it, and the two names must stay equal.
  qb::Where where;
  where.Add(R"(secret."folderId" = ANY(@folderIDs))");
  where.Add(user_id ? R"((secret."userId" IS NULL OR secret."userId" = @userID))"
                    : R"(secret."userId" IS NULL)");
  if (filter) {
    if (!filter->Search.empty()) {
      // Each widening wraps the whole expression in parentheses, so that its ORs stay one
      // condition beside the others. A search for "db" binds the pattern %db%.
      std::string search(kKeyIlike);
      if (filter->IncludeTagsInSearch) search = "(" + search + " OR tag.slug ILIKE @searchPattern)";
      if (filter->IncludeMetadataInSearch) {
        search =
            "(" + search + " OR meta.key ILIKE @searchPattern OR meta.value ILIKE @searchPattern)";
      }
      where.Add(search);
      args.Set("searchPattern", "%" + filter->Search + "%");
    }
    // An empty list means no restriction, so the condition is left out: = ANY over an empty array
    // would match no row.
    if (!filter->Keys.empty()) {
      where.Add("secret.key = ANY(@keys)");
      args.Set("keys", filter->Keys);
    }
    // One of the slugs is enough. The condition tests the joined tag, so rows with the secret's
    // other tags drop out.
    if (!filter->TagSlugs.empty()) {
      where.Add("tag.slug = ANY(@tagSlugs)");
      args.Set("tagSlugs", filter->TagSlugs);
    }
    where.AddIf(filter->ExcludeRotatedSecrets, R"(rotationMapping."secretId" IS NULL)");
    // Each pair gets its own EXISTS, because a joined row holds one metadata entry and could not
    // satisfy two different keys at once. The subquery also leaves the joined metadata alone, so
    // these filters do not thin out a secret's entries.
    for (size_t i = 0; i < filter->MetadataFilter.size(); ++i) {
      const std::string key = MetaKeyParam(i), value = MetaValueParam(i);
      where.Add(
          R"(EXISTS (SELECT 1 FROM resource_metadata metaSub WHERE metaSub."secretId" = secret.id AND metaSub.key = @)" +
          key + " AND metaSub.value = @" + value + " AND metaSub.value IS NOT NULL)");
      args.Set(key, filter->MetadataFilter[i].Key);
      args.Set(value, filter->MetadataFilter[i].Value);
    }
  }
  // Only one of two fixed words reaches the SQL, not the filter's text; "DESC" in capitals or no
  // direction sorts ascending.
  const bool desc = filter && filter->OrderDirection && *filter->OrderDirection == "desc";
  std::string sql(kSelect);
  sql += where.String();
  // Secrets of equal key, say from two folders, are not separated by id here, so their rows may
  // interleave; the fold copes by grouping on the id.
  sql += " ORDER BY secret.key ";
  sql += desc ? "DESC" : "ASC";
  sql += ", ";
  sql += kJoinedOrder;
  return sql;
}

// Paging counts secrets: the rows of one secret are never split between pages.
void ApplyPaging(const std::optional<FindByFolderIdsFilter>& filter, std::vector<Secret>& secrets) {
  if (!filter || !filter->Limit) return;
  const auto size = static_cast<int64_t>(secrets.size());
  // Both clamps keep the iterators below in range, and bounding the limit by what is left keeps
  // offset + limit from overflowing. With 5 secrets, offset 3 and limit 10 become 3 and 2.
  const int64_t offset = std::clamp<int64_t>(filter->Offset.value_or(0), 0, size);
  const int64_t limit = std::clamp<int64_t>(*filter->Limit, 0, size - offset);
  // The tail goes first, while positions still count from the original start. With 10 secrets,
  // offset 3 and limit 4, this drops 7 to 9 and then 0 to 2, leaving 3 to 6.
  secrets.erase(secrets.begin() + offset + limit, secrets.end());
  secrets.erase(secrets.begin(), secrets.begin() + offset);
}

}  // namespace

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "secrets"}})), deps_(std::move(deps)) {}

errutil::Result<std::vector<Secret>> Service::FindByFolderIds(
    const context::Context& ctx, const std::vector<uuid::UUID>& folder_ids,
    const std::optional<uuid::UUID>& user_id,
    const std::optional<FindByFolderIdsFilter>& filter) const {
  if (folder_ids.empty()) return std::vector<Secret>{};
  // Binary rows: the values and comments come as raw bytes (no hex), the ids as 16
  // bytes; a list reads thousands of rows.
  pg::Args args{{"folderIDs", folder_ids}, {"userID", user_id}};
  args.WithBinaryResults();
  const std::string sql = FolderQuery(user_id, filter, args);
  auto rows = deps_.DB->Replica().Query(ctx, sql, args);
  if (!rows) return errutil::Fail(rows.error());
  KV_ASSIGN_OR_RETURN(std::vector<Secret> secrets, ScanSecretRows(*rows));
  // A LIMIT in the SQL would count joined rows instead: a secret with two tags and three metadata
  // entries already takes six.
  ApplyPaging(filter, secrets);
  return secrets;
}

errutil::Result<std::optional<Secret>> Service::FindByKey(
    const context::Context& ctx, const uuid::UUID& folder_id, std::string_view key,
    std::string_view secret_type, const std::optional<uuid::UUID>& user_id) const {
  // A personal lookup without a user id still asks for type "personal", but among rows without an
  // owner; a shared lookup ignores the user id.
  const bool own = secret_type == "personal" && user_id.has_value();
  std::string sql(kSelect);
  sql += qb::NewWhere({R"(secret."folderId" = @folderID)", "secret.key = @key",
                       "secret.type = @secretType",
                       own ? R"(secret."userId" = @userID)" : R"(secret."userId" IS NULL)"})
             .String();
  // The key is the same on every row, so only the joined entries need an order. There is no LIMIT
  // 1, as it would cut off all entries but those of the first row.
  sql += " ORDER BY ";
  sql += kJoinedOrder;
  auto rows = deps_.DB->Replica().Query(
      ctx, sql,
      pg::Args{
          {"folderID", folder_id}, {"key", key}, {"secretType", secret_type}, {"userID", user_id}}
          .WithBinaryResults());
  if (!rows) return errutil::Fail(rows.error());
  auto scanned = ScanSecretRows(*rows);
  if (!scanned) return errutil::Fail(scanned.error());
  if (scanned->empty()) return std::nullopt;
  // Should several secrets match, the one whose row sorts first is returned.
  return std::move(scanned->front());
}

std::unique_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_unique<Service>(logger, std::move(deps));
}

}  // namespace kolvarine::secret
