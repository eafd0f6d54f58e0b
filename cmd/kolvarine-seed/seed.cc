// Writing the seed document's secrets (seed.h).

#include "cmd/kolvarine-seed/seed.h"

#include <span>
#include <utility>
#include <vector>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/secretfolder/service.h"

namespace kolvarine::seed {
namespace {

using errutil::Errorf;
using errutil::Fail;
using errutil::Wrapf;

// A view of the text's own bytes, without a copy, so the text must outlive the span. The callers
// here pass strings owned by the seed document.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// "dev:/app KEY", naming a secret in messages without its value.
std::string Where(const SecretSpec& s) { return s.Environment + ":" + s.Path + " " + s.Key; }

// Entries get increasing creation times, so that they read back in file order.
constexpr std::string_view kFindSecret =
    R"(SELECT id FROM secrets_v2 WHERE "folderId" = @folderID AND key = @key AND type = @type AND "userId" IS NOT DISTINCT FROM @userID LIMIT 1)";
// clock_timestamp() moves on during a transaction, while now() stays at its start. All secrets are
// inserted in one transaction, so now() would give them equal times and lose the file order.
constexpr std::string_view kInsertSecret =
    R"(INSERT INTO secrets_v2 (type, key, "encryptedValue", "encryptedComment", "skipMultilineEncoding", "userId", "folderId", "createdAt", "updatedAt")
       VALUES (@type, @key, @value, @comment, @skip, @userID, @folderID, clock_timestamp(), clock_timestamp()) RETURNING id)";
constexpr std::string_view kFindTag =
    R"(SELECT id FROM secret_tags WHERE "projectId" = @projectID AND slug = @slug)";
constexpr std::string_view kInsertTag =
    R"(INSERT INTO secret_tags (slug, color, "projectId", "createdAt", "updatedAt")
       VALUES (@slug, @color, @projectID, clock_timestamp(), clock_timestamp()) RETURNING id)";
constexpr std::string_view kTagSecret =
    R"(INSERT INTO secret_v2_tag_junction ("secrets_v2Id", "secret_tagsId") VALUES (@secretID, @tagID))";
// For each row WriteOne fills either the plain or the encrypted value and leaves the other null.
constexpr std::string_view kInsertMetadata =
    R"(INSERT INTO resource_metadata (key, value, "encryptedValue", "secretId", "createdAt", "updatedAt")
       VALUES (@key, @value, @encrypted, @secretID, clock_timestamp(), clock_timestamp()))";

// Finds the project's tag by slug or creates it. A tag created for one secret is found by the next
// in the same transaction, so two secrets with the same slug share one row. A tag that exists
// keeps its colour, whatever the document says.
errutil::Result<uuid::UUID> TagID(const context::Context& ctx, pg::Tx& tx,
                                  const std::string& project_id, const TagSpec& tag) {
  auto found = tx.QueryRow(ctx, kFindTag, {{"projectID", project_id}, {"slug", tag.Slug}});
  // Only "no rows" leads on to the insert; another error ends the write.
  if (!found && !pg::IsNoRows(found.error())) return Fail(found.error());
  auto row =
      found ? std::move(found)
            : tx.QueryRow(ctx, kInsertTag,
                          {{"slug", tag.Slug}, {"color", tag.Color}, {"projectID", project_id}});
  if (!row) return Fail(row.error());
  return row->Get<uuid::UUID>("id");
}

// Writes one secret unless its folder holds it already; returns whether it wrote.
errutil::Result<bool> WriteOne(const context::Context& ctx, pg::Tx& tx,
                               const std::string& project_id, const uuid::UUID& folder_id,
                               const kms::CipherPair& pair, const SecretSpec& s) {
  // These four values identify a secret, and the insert below uses them again. The query compares
  // the user with IS NOT DISTINCT FROM, so a null user ID finds rows whose user is null, which a
  // plain = would not.
  pg::Args key{{"folderID", folder_id}, {"key", s.Key}, {"type", s.Type}, {"userID", s.UserID}};
  auto existing = tx.QueryRow(ctx, kFindSecret, key);
  // An existing secret is left as it is, with its value, comment, tags and metadata, even if the
  // document now differs. That makes a repeated run harmless to later edits.
  if (existing) return false;
  if (!pg::IsNoRows(existing.error())) return Fail(existing.error());

  auto value = pair.Encrypt(Bytes(s.Value));
  if (!value) return Fail(value.error());
  // Stays empty when the document has no comment, so the column becomes null instead of holding an
  // encrypted empty text.
  std::optional<pg::Bytes> comment;
  if (s.Comment) {
    auto blob = pair.Encrypt(Bytes(*s.Comment));
    if (!blob) return Fail(blob.error());
    comment = std::move(*blob);
  }
  // Extends the lookup's arguments to those of the insert.
  key.Set("value", *value).Set("comment", comment).Set("skip", s.SkipMultilineEncoding);
  auto inserted = tx.QueryRow(ctx, kInsertSecret, key);
  if (!inserted) return Fail(inserted.error());
  auto secret_id = inserted->Get<uuid::UUID>("id");
  if (!secret_id) return Fail(secret_id.error());

  for (const TagSpec& tag : s.Tags) {
    auto tag_id = TagID(ctx, tx, project_id, tag);
    if (!tag_id) return Fail(tag_id.error());
    KV_RETURN_IF_ERROR(tx.Exec(ctx, kTagSecret, {{"secretID", *secret_id}, {"tagID", *tag_id}}));
  }
  for (const MetadataSpec& meta : s.Metadata) {
    std::optional<std::string> plain;
    std::optional<pg::Bytes> encrypted;
    if (meta.Encrypted) {
      auto blob = pair.Encrypt(Bytes(meta.Value));
      if (!blob) return Fail(blob.error());
      encrypted = std::move(*blob);
    } else {
      plain = meta.Value;
    }
    KV_RETURN_IF_ERROR(tx.Exec(
        ctx, kInsertMetadata,
        {{"key", meta.Key}, {"value", plain}, {"encrypted", encrypted}, {"secretID", *secret_id}}));
  }
  return true;
}

}  // namespace

// Loads the folders and the project's cipher pair first, then writes all secrets in one
// transaction, so one failing entry fails the whole document.
errutil::Result<Outcome> WriteSecrets(const context::Context& ctx, const logutil::Logger& logger,
                                      pg::DB& db, kms::Service& kms, const SeedFile& file) {
  auto folders = secretfolder::Service(logger, {.DB = &db}).LoadFolders(ctx, file.ProjectID, {});
  if (!folders) return Fail(folders.error());
  auto pair = kms.CreateCipherPairWithProjectDataKey(ctx, file.ProjectID);
  if (!pair) return Fail(Wrapf(pair.error(), "project {}: data key", file.ProjectID));

  Outcome outcome;
  std::vector<bool> written;
  auto status = db.Primary().WithTx(ctx, [&](pg::Tx& tx) -> errutil::Status {
    // Resets what the callback collects, so the counts stay right even if it is entered more than
    // once.
    outcome = {};
    written.clear();
    for (const SecretSpec& s : file.Secrets) {
      auto env = folders->GetEnvIDBySlug(s.Environment);
      // An unknown environment and an unknown path both end as an empty folder and share one
      // message. Folders are never created here.
      auto folder = env ? folders->GetByPath(*env, s.Path) : std::nullopt;
      if (!folder) {
        return Fail(Errorf("{}: project {} has no folder {} in environment {}", Where(s),
                           file.ProjectID, s.Path, s.Environment));
      }
      auto wrote = WriteOne(ctx, tx, file.ProjectID, folder->ID, *pair, s);
      if (!wrote) return Fail(Wrapf(wrote.error(), "{}", Where(s)));
      ++(*wrote ? outcome.Written : outcome.Existing);
      // One entry per secret in file order, so that index i below belongs to file.Secrets[i].
      written.push_back(*wrote);
    }
    return {};
  });
  if (!status) return Fail(status.error());
  // Logging waits until the transaction has succeeded, so no line reports a secret that was not
  // kept.
  for (size_t i = 0; i < written.size(); ++i) {
    logger.Info(written[i] ? "secret written" : "secret already there",
                {{"secret", Where(file.Secrets[i])}, {"type", file.Secrets[i].Type}});
  }
  return outcome;
}

}  // namespace kolvarine::seed
