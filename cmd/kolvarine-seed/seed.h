#ifndef KOLVARINE_CMD_KOLVARINE_SEED_SEED_H_
#define KOLVARINE_CMD_KOLVARINE_SEED_SEED_H_

// Writing secrets the way the platform's backend stores them, for the demo data
// and the tests: values, comments and marked metadata encrypted with the project's
// data key (versioned blobs), tags and metadata joined to each secret. The server
// itself never writes secrets.
//
// The input is a JSON document:
//
//   {"projectId": "demo-project",
//    "secrets": [{"environment": "dev", "path": "/app", "key": "DB_PASSWORD",
//                 "value": "...", "comment": "...", "type": "shared",
//                 "userId": "<uuid, for type personal>", "skipMultilineEncoding": false,
//                 "tags": ["backend", {"slug": "db", "color": "#3366ff"}],
//                 "metadata": [{"key": "owner", "value": "platform"},
//                              {"key": "pager", "value": "...", "encrypted": true}]}]}
//
// A secret whose folder already holds one of that key, type and owner is left as it
// is, so the same file may be written again.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/kms/service.h"

namespace kolvarine::seed {

struct TagSpec {
  std::string Slug;
  std::optional<std::string> Color;
};

struct MetadataSpec {
  std::string Key;
  std::string Value;
  bool Encrypted = false;
};

struct SecretSpec {
  std::string Environment;  // the environment's slug
  std::string Path = "/";
  std::string Key;
  std::string Value;
  std::optional<std::string> Comment;
  std::string Type = "shared";
  std::optional<uuid::UUID> UserID;  // the owner; required for "personal" only
  std::optional<bool> SkipMultilineEncoding;
  std::vector<TagSpec> Tags;
  std::vector<MetadataSpec> Metadata;
};

struct SeedFile {
  std::string ProjectID;
  std::vector<SecretSpec> Secrets;
};

// Parses and checks the document; errors name the offending entry
// ("secrets[2].type: ...") and never quote a value.
errutil::Result<SeedFile> ParseSeedFile(std::string_view json);

struct Outcome {
  int Written = 0;
  int Existing = 0;
};

// Writes the file's secrets in one transaction on the primary: all of them or, on
// a failure, none. Each secret's folder must exist. Key management must be started.
errutil::Result<Outcome> WriteSecrets(const context::Context& ctx, const logutil::Logger& logger,
                                      pg::DB& db, kms::Service& kms, const SeedFile& file);

}  // namespace kolvarine::seed

#endif  // KOLVARINE_CMD_KOLVARINE_SEED_SEED_H_
