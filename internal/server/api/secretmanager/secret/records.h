#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_RECORDS_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_RECORDS_H_

// The JSON records of the secret-read answers, and the two builders that turn a
// decrypted secret into them. Each record writes itself with the streaming
// writer, keys in the order given here; a key marked "omitted" is left out when
// its value is absent or its list empty.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/jsonenc/writer.h"
#include "internal/services/secretmanager/secret/processed.h"

namespace kolvarine::secretapi {

struct SecretTag {
  std::string id;
  std::string slug;
  std::optional<std::string> color;  // omitted
  std::string name;

  void AppendJSON(jsonenc::Writer& w) const;
};

struct ResourceMetadata {
  std::string key;
  std::string value;
  bool isEncrypted = false;

  void AppendJSON(jsonenc::Writer& w) const;
};

// Who last changed a secret. No builder fills it, so it never appears.
struct SecretActor {
  std::optional<std::string> actorId, actorType, name, membershipId, groupId;  // each omitted

  void AppendJSON(jsonenc::Writer& w) const;
};

// "shared" or "personal".
using SecretRawType = std::string;
using ImportSecretRawType = std::string;

struct SecretRaw {
  std::string id;
  std::string _id;
  std::string workspace;
  std::string environment;
  int64_t version = 0;
  SecretRawType type;
  std::string secretKey;
  std::string secretValue;
  std::string secretComment;
  std::optional<std::string> secretReminderNote;    // omitted
  std::optional<int64_t> secretReminderRepeatDays;  // omitted
  std::optional<bool> skipMultilineEncoding;        // omitted
  std::string createdAt;
  std::string updatedAt;
  std::optional<SecretActor> actor;       // omitted
  std::optional<bool> isRotatedSecret;    // omitted
  std::optional<std::string> rotationId;  // omitted
  std::optional<std::string> secretPath;  // omitted
  bool secretValueHidden = false;
  std::vector<ResourceMetadata> secretMetadata;  // omitted
  std::vector<SecretTag> tags;                   // omitted

  void AppendJSON(jsonenc::Writer& w) const;
};

// SecretRaw less createdAt, updatedAt, secretPath and tags.
struct ImportSecretRaw {
  std::string id;
  std::string _id;
  std::string workspace;
  std::string environment;
  int64_t version = 0;
  ImportSecretRawType type;
  std::string secretKey;
  std::string secretValue;
  std::string secretComment;
  std::optional<std::string> secretReminderNote;    // omitted
  std::optional<int64_t> secretReminderRepeatDays;  // omitted
  std::optional<bool> skipMultilineEncoding;        // omitted
  std::optional<SecretActor> actor;                 // omitted
  std::optional<bool> isRotatedSecret;              // omitted
  std::optional<std::string> rotationId;            // omitted
  bool secretValueHidden = false;
  std::vector<ResourceMetadata> secretMetadata;  // omitted

  void AppendJSON(jsonenc::Writer& w) const;
};

struct SecretImport {
  std::string secretPath;
  std::string environment;
  std::optional<std::string> folderId;   // omitted
  std::vector<ImportSecretRaw> secrets;  // always present

  void AppendJSON(jsonenc::Writer& w) const;
};

// The answers. Each writes one JSON object into `out`.
struct GetSecretByNameResponse {
  SecretRaw secret;

  void AppendJSON(std::string& out) const;
};
using GetSecretByNameV4Response = GetSecretByNameResponse;
using GetSecretByNameRawV3Response = GetSecretByNameResponse;

struct ListSecretsResponse {
  std::vector<SecretRaw> secrets;     // always present, [] when empty
  std::vector<SecretImport> imports;  // omitted

  void AppendJSON(std::string& out) const;
};
using ListSecretsV4Response = ListSecretsResponse;
using ListSecretsRawV3Response = ListSecretsResponse;

// A point in time as the answers write it: UTC, milliseconds truncated,
// "2024-05-01T09:03:07.120Z".
std::string FormatTime(pg::Timestamp t);

// The answer record of one decrypted secret, in project `project_id`. The record
// takes the secret's texts over: pass a copy (or std::move a secret that is done
// with).
SecretRaw BuildSecretRaw(::kolvarine::secret::ProcessedSecret s, std::string_view project_id);
// The same for a secret listed under an import: no reminder, times, path or tags.
ImportSecretRaw BuildImportSecretRaw(::kolvarine::secret::ProcessedSecret s,
                                     std::string_view project_id);

}  // namespace kolvarine::secretapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SECRET_RECORDS_H_
