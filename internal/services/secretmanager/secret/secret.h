#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SECRET_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SECRET_H_

// The records of the secret store: one secret with the tags, metadata entries,
// reminder recipients and rotation links joined to it, and the options of the
// folder query.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/database/pg/params.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::secret {

struct SecretTag {
  uuid::UUID ID;
  std::string Slug;
  std::optional<std::string> Color;
};

struct SecretMetadata {
  uuid::UUID ID;
  std::string Key;
  std::string Value;
  pg::Bytes EncryptedValue;  // empty when the entry is stored in the clear
};

struct ReminderRecipientUser {
  uuid::UUID ID;
  std::string Username;
  std::string Email;
};

struct SecretReminderRecipient {
  uuid::UUID ID;
  ReminderRecipientUser User;
};

struct SecretRotationMapping {
  uuid::UUID RotationID;
};

struct Secret {
  uuid::UUID ID;
  int32_t Version = 0;
  std::string Type;  // "shared" or "personal"
  std::string Key;
  // Versioned blobs under the project's data key.
  std::optional<pg::Bytes> EncryptedValue;
  std::optional<pg::Bytes> EncryptedComment;
  std::optional<bool> SkipMultilineEncoding;
  std::optional<std::string> Metadata;  // the legacy metadata column, carried unread
  std::optional<uuid::UUID> UserID;     // the owner of a personal secret
  uuid::UUID FolderID;
  pg::Timestamp CreatedAt;
  pg::Timestamp UpdatedAt;
  std::optional<std::string> ReminderNote;
  std::optional<int32_t> ReminderRepeatDays;
  std::vector<SecretTag> Tags;
  std::vector<secret::SecretMetadata> SecretMetadata;
  std::vector<SecretReminderRecipient> SecretReminderRecipients;
  std::vector<SecretRotationMapping> RotationMapping;

  bool IsRotatedSecret() const { return !RotationMapping.empty(); }
  // The first rotation link's id, or the nil UUID.
  uuid::UUID GetRotationID() const {
    return RotationMapping.empty() ? uuid::UUID() : RotationMapping.front().RotationID;
  }
};

// One metadata pair that a listed secret must carry exactly.
struct MetadataFilter {
  std::string Key;
  std::string Value;
};

using SecretsOrderBy = std::string;
using OrderByDirection = std::string;

// The options of FindByFolderIds; all optional.
struct FindByFolderIdsFilter {
  // Paging counts secrets, after their rows are folded. Negative values count as 0.
  std::optional<int64_t> Limit;
  std::optional<int64_t> Offset;
  std::optional<SecretsOrderBy> OrderBy;           // not consulted: the order is always by key
  std::optional<OrderByDirection> OrderDirection;  // exactly "desc" sorts keys descending
  std::string Search;                              // a part of the key, any letter case
  std::vector<std::string> TagSlugs;
  std::vector<secret::MetadataFilter> MetadataFilter;
  bool IncludeTagsInSearch = false;
  bool IncludeMetadataInSearch = false;
  std::vector<std::string> Keys;
  bool ExcludeRotatedSecrets = false;
};

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_SECRET_H_
