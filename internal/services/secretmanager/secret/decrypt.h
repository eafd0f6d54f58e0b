#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_DECRYPT_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_DECRYPT_H_

// Decrypting a secret's value, comment and metadata with the project's cipher
// pair. Failures are collected, never returned: the caller decides what a failed
// field means (a single read fails on the value, a listing keeps the secret).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/services/kms/cipher_pair.h"
#include "internal/services/secretmanager/secret/secret.h"

namespace kolvarine::secret {

// Shown in place of a value the caller may not read (21 characters).
inline constexpr std::string_view kHiddenSecretValue = "<hidden-by-kolvarine>";

struct DecryptedMetadata {
  std::string Key;
  std::string Value;
  bool IsEncrypted = false;  // whether the entry was stored encrypted
};

struct DecryptErrors {
  std::optional<errutil::Err> ValueErr;
  std::optional<errutil::Err> CommentErr;
  std::optional<errutil::Err> MetadataErr;  // the first metadata entry that failed
  bool HasErrors() const { return ValueErr || CommentErr || MetadataErr; }
};

struct DecryptedFields {
  std::string RawValue;  // "" when absent, empty or undecryptable
  std::string Value;     // the raw value, or kHiddenSecretValue when hidden
  std::string Comment;
  std::vector<DecryptedMetadata> Metadata;
  DecryptErrors Errors;
};

// Never fails. An absent or empty blob is the empty text; a blob that does not
// decrypt gives the empty text (metadata: the entry's plain value) and an error in
// `Errors`.
DecryptedFields DecryptSecretFields(const Secret& secret, const kms::CipherPair& pair, bool hide);

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_DECRYPT_H_
