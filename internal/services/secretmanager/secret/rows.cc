#include "internal/services/secretmanager/secret/rows.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kolvarine::secret {
namespace {

// The select's columns, by their names in the result.
enum Column : int {
  kID,
  kVersion,
  kType,
  kKey,
  kEncryptedValue,
  kEncryptedComment,
  kSkipMultilineEncoding,
  kMetadata,
  kUserID,
  kFolderID,
  kCreatedAt,
  kUpdatedAt,
  kTagID,
  kTagSlug,
  kTagColor,
  kMetaID,
  kMetaKey,
  kMetaValue,
  kMetaEncryptedValue,
  kRotationID,
  kReminderNote,
  kReminderRepeatDays,
  kRecipientID,
  kRecipientUserID,
  kRecipientUsername,
  kRecipientEmail,
  kColumnCount,
};

constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "id",
    "version",
    "type",
    "key",
    "encryptedValue",
    "encryptedComment",
    "skipMultilineEncoding",
    "metadata",
    "userId",
    "folderId",
    "createdAt",
    "updatedAt",
    "tag_id",
    "tag_slug",
    "tag_color",
    "meta_id",
    "meta_key",
    "meta_value",
    "meta_encrypted_value",
    "rotationId",
    "reminder_note",
    "reminder_repeat_days",
    "recipient_id",
    "recipient_user_id",
    "recipient_username",
    "recipient_email",
};

// Reads one column of a row, by the position found for its name.
class Reader {
 public:
  Reader(const pg::Row& row, const std::array<int, kColumnCount>& at) : row_(row), at_(at) {}
  template <typename T>
  errutil::Status Read(Column c, T& out) const {
    return row_.ScanAt(at_[c], kColumnNames[c], out);
  }
  // Whether `c` holds an id that is not in `seen` (adding it). A NULL holds none;
  // a column missing from the result is left to Read, which reports it.
  bool Fresh(Column c, std::vector<std::string_view>& seen) const {
    const int at = at_[c];
    if (at < 0) return true;
    if (row_.IsNullAt(at)) return false;
    const std::string_view id = row_.TextAt(at);
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return false;
    seen.push_back(id);
    return true;
  }
  // A nullable text column, NULL reading as "".
  errutil::Status ReadText(Column c, std::string& out) const {
    std::optional<std::string> text;
    KV_RETURN_IF_ERROR(Read(c, text));
    out = std::move(text).value_or("");
    return {};
  }

 private:
  const pg::Row& row_;
  const std::array<int, kColumnCount>& at_;
};

// The ids (as sent) of the joined entries read so far for one secret. Its tags
// come back once for each of its metadata entries and the other way round; an
// entry seen before is not read again (the fold would drop it).
struct SeenEntries {
  std::vector<std::string_view> tags, metadata, rotations, recipients;
};

// The joined columns of one row: at most one tag, metadata entry, rotation link
// and reminder recipient, each unless `seen` holds its id already.
errutil::Status ScanJoined(const Reader& r, SeenEntries& seen, Secret& s) {
  std::optional<uuid::UUID> id;
  if (r.Fresh(kTagID, seen.tags)) {
    KV_RETURN_IF_ERROR(r.Read(kTagID, id));
    SecretTag& tag = s.Tags.emplace_back();
    tag.ID = id.value_or(uuid::UUID());
    KV_RETURN_IF_ERROR(r.ReadText(kTagSlug, tag.Slug));
    KV_RETURN_IF_ERROR(r.Read(kTagColor, tag.Color));
  }
  if (r.Fresh(kMetaID, seen.metadata)) {
    KV_RETURN_IF_ERROR(r.Read(kMetaID, id));
    SecretMetadata& meta = s.SecretMetadata.emplace_back();
    meta.ID = id.value_or(uuid::UUID());
    KV_RETURN_IF_ERROR(r.ReadText(kMetaKey, meta.Key));
    KV_RETURN_IF_ERROR(r.ReadText(kMetaValue, meta.Value));
    std::optional<pg::Bytes> encrypted;
    KV_RETURN_IF_ERROR(r.Read(kMetaEncryptedValue, encrypted));
    meta.EncryptedValue = std::move(encrypted).value_or(pg::Bytes{});
  }
  if (r.Fresh(kRotationID, seen.rotations)) {
    KV_RETURN_IF_ERROR(r.Read(kRotationID, id));
    s.RotationMapping.push_back({id.value_or(uuid::UUID())});
  }
  if (r.Fresh(kRecipientID, seen.recipients)) {
    KV_RETURN_IF_ERROR(r.Read(kRecipientID, id));
    SecretReminderRecipient& recipient = s.SecretReminderRecipients.emplace_back();
    recipient.ID = id.value_or(uuid::UUID());
    std::optional<uuid::UUID> user;
    KV_RETURN_IF_ERROR(r.Read(kRecipientUserID, user));
    recipient.User.ID = user.value_or(uuid::UUID());
    KV_RETURN_IF_ERROR(r.ReadText(kRecipientUsername, recipient.User.Username));
    KV_RETURN_IF_ERROR(r.ReadText(kRecipientEmail, recipient.User.Email));
  }
  return {};
}

errutil::Status ScanOne(const Reader& r, SeenEntries& seen, Secret& s) {
  KV_RETURN_IF_ERROR(r.Read(kID, s.ID));
  KV_RETURN_IF_ERROR(r.Read(kVersion, s.Version));
  KV_RETURN_IF_ERROR(r.Read(kType, s.Type));
  KV_RETURN_IF_ERROR(r.Read(kKey, s.Key));
  KV_RETURN_IF_ERROR(r.Read(kEncryptedValue, s.EncryptedValue));
  KV_RETURN_IF_ERROR(r.Read(kEncryptedComment, s.EncryptedComment));
  KV_RETURN_IF_ERROR(r.Read(kSkipMultilineEncoding, s.SkipMultilineEncoding));
  KV_RETURN_IF_ERROR(r.Read(kMetadata, s.Metadata));
  KV_RETURN_IF_ERROR(r.Read(kUserID, s.UserID));
  KV_RETURN_IF_ERROR(r.Read(kFolderID, s.FolderID));
  KV_RETURN_IF_ERROR(r.Read(kCreatedAt, s.CreatedAt));
  KV_RETURN_IF_ERROR(r.Read(kUpdatedAt, s.UpdatedAt));
  KV_RETURN_IF_ERROR(r.Read(kReminderNote, s.ReminderNote));
  KV_RETURN_IF_ERROR(r.Read(kReminderRepeatDays, s.ReminderRepeatDays));
  return ScanJoined(r, seen, s);
}

}  // namespace

errutil::Result<std::vector<Secret>> ScanSecretRows(const pg::Rows& rows) {
  std::vector<Secret> out;
  if (rows.empty()) return out;
  std::array<int, kColumnCount> at{};
  const pg::Row first = rows[0];
  for (int c = 0; c < kColumnCount; ++c) at[c] = first.ColumnIndex(kColumnNames[c]);
  if (at[kID] < 0) return errutil::Fail(errutil::Errorf("no column \"id\" in result"));
  // A secret's own columns repeat on each of its rows (the values and comments,
  // the larger part of a row): they are read from its first row only, and each
  // later row adds its joined entries to the secret straight away.
  struct Folded {
    size_t index;  // in out
    SeenEntries seen;
  };
  std::unordered_map<std::string_view, Folded> by_id;  // by id as sent
  by_id.reserve(rows.size());
  // The rows of a secret mostly come one after the other (the order is by key):
  // a row of the same id as the one before needs no look-up.
  std::string_view last_id;
  Folded* last = nullptr;
  for (size_t i = 0; i < rows.size(); ++i) {
    const pg::Row row = rows[i];
    const Reader reader(row, at);
    if (row.IsNullAt(at[kID])) {
      SeenEntries none;
      Secret unused;
      KV_RETURN_IF_ERROR(ScanOne(reader, none, unused));  // reports the NULL id
      continue;
    }
    const std::string_view id = row.TextAt(at[kID]);
    if (last == nullptr || id != last_id) {
      auto [it, fresh] = by_id.try_emplace(id, Folded{out.size(), {}});
      last_id = id;
      last = &it->second;  // unordered_map keeps its elements in place
      if (fresh) {
        KV_RETURN_IF_ERROR(ScanOne(reader, last->seen, out.emplace_back()));
        continue;
      }
    }
    KV_RETURN_IF_ERROR(ScanJoined(reader, last->seen, out[last->index]));
  }
  return out;
}

}  // namespace kolvarine::secret
