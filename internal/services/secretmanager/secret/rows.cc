#include "internal/services/secretmanager/secret/rows.h"

#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/database/pg/sqln/group_rows.h"
#include "internal/libs/fn/fn.h"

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

// The joined columns of one row: at most one tag, metadata entry, rotation link
// and reminder recipient.
errutil::Status ScanJoined(const Reader& r, Secret& s) {
  std::optional<uuid::UUID> id;
  KV_RETURN_IF_ERROR(r.Read(kTagID, id));
  if (id) {
    SecretTag& tag = s.Tags.emplace_back();
    tag.ID = *id;
    KV_RETURN_IF_ERROR(r.ReadText(kTagSlug, tag.Slug));
    KV_RETURN_IF_ERROR(r.Read(kTagColor, tag.Color));
  }
  KV_RETURN_IF_ERROR(r.Read(kMetaID, id));
  if (id) {
    SecretMetadata& meta = s.SecretMetadata.emplace_back();
    meta.ID = *id;
    KV_RETURN_IF_ERROR(r.ReadText(kMetaKey, meta.Key));
    KV_RETURN_IF_ERROR(r.ReadText(kMetaValue, meta.Value));
    std::optional<pg::Bytes> encrypted;
    KV_RETURN_IF_ERROR(r.Read(kMetaEncryptedValue, encrypted));
    meta.EncryptedValue = std::move(encrypted).value_or(pg::Bytes{});
  }
  KV_RETURN_IF_ERROR(r.Read(kRotationID, id));
  if (id) s.RotationMapping.push_back({*id});
  KV_RETURN_IF_ERROR(r.Read(kRecipientID, id));
  if (id) {
    SecretReminderRecipient& recipient = s.SecretReminderRecipients.emplace_back();
    recipient.ID = *id;
    std::optional<uuid::UUID> user;
    KV_RETURN_IF_ERROR(r.Read(kRecipientUserID, user));
    recipient.User.ID = user.value_or(uuid::UUID());
    KV_RETURN_IF_ERROR(r.ReadText(kRecipientUsername, recipient.User.Username));
    KV_RETURN_IF_ERROR(r.ReadText(kRecipientEmail, recipient.User.Email));
  }
  return {};
}

errutil::Status ScanOne(const Reader& r, Secret& s) {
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
  return ScanJoined(r, s);
}

template <typename T, typename KeyFn>
void AddEach(std::vector<T>& into, const std::vector<T>& from, const KeyFn& key) {
  for (const T& item : from) fn::AppendUnique(into, item, key);
}

}  // namespace

errutil::Result<std::vector<Secret>> ScanSecretRows(const pg::Rows& rows) {
  std::vector<Secret> out(rows.size());
  if (rows.empty()) return out;
  std::array<int, kColumnCount> at{};
  const pg::Row first = rows[0];
  for (int c = 0; c < kColumnCount; ++c) at[c] = first.ColumnIndex(kColumnNames[c]);
  if (at[kID] < 0) return errutil::Fail(errutil::Errorf("no column \"id\" in result"));
  // A secret's own columns repeat on each of its rows (the values and comments,
  // the larger part of a row) and the fold reads them from the first row only.
  std::unordered_map<std::string_view, size_t> first_row;  // id as sent -> row
  first_row.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const pg::Row row = rows[i];
    const Reader reader(row, at);
    auto [seen, fresh] = first_row.try_emplace(row.TextAt(at[kID]), i);
    if (fresh || row.IsNullAt(at[kID])) {
      KV_RETURN_IF_ERROR(ScanOne(reader, out[i]));
    } else {
      out[i].ID = out[seen->second].ID;
      KV_RETURN_IF_ERROR(ScanJoined(reader, out[i]));
    }
  }
  return out;
}

std::vector<Secret> FoldSecretRows(std::vector<Secret> rows) {
  const sqln::Grouper<Secret, uuid::UUID> grouper{
      .Key = [](const Secret& s) { return s.ID; },
      .Merge =
          [](Secret& into, const Secret& row) {
            AddEach(into.Tags, row.Tags, [](const SecretTag& t) { return t.ID; });
            AddEach(into.SecretMetadata, row.SecretMetadata,
                    [](const SecretMetadata& m) { return m.ID; });
            AddEach(into.SecretReminderRecipients, row.SecretReminderRecipients,
                    [](const SecretReminderRecipient& r) { return r.ID; });
            AddEach(into.RotationMapping, row.RotationMapping,
                    [](const SecretRotationMapping& m) { return m.RotationID; });
          },
  };
  return sqln::GroupRows(std::move(rows), grouper);
}

}  // namespace kolvarine::secret
