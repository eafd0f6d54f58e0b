#ifndef KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_PROCESSED_H_
#define KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_PROCESSED_H_

// A decrypted secret as the read operations hand it to the handlers, and the
// absolute references ("${env.a.b.KEY}") that name a secret by environment, folder
// path and key.

#include <string>
#include <vector>

#include "internal/libs/uuid/uuid.h"
#include "internal/services/secretmanager/secret/decrypt.h"
#include "internal/services/secretmanager/secret/secret.h"

namespace kolvarine::secret {

struct ProcessedSecret {
  secret::Secret Secret;    // the row
  std::string SecretPath;   // the folder path the secret is reported under
  std::string Environment;  // the environment's slug
  std::string RawValue;     // the decrypted value
  // The value shown: rewritten by reference expansion, or kHiddenSecretValue.
  std::string Value;
  std::string Comment;
  std::vector<DecryptedMetadata> Metadata;
  bool ValueHidden = false;
  bool IsImported = false;
  uuid::UUID ImportFolderID;  // the folder holding the import it came through
  std::string ImportEnvironment;
  std::string ImportPath;

  // The slugs of the secret's tags, in order.
  std::vector<std::string> TagSlugs() const {
    std::vector<std::string> slugs;
    slugs.reserve(Secret.Tags.size());
    for (const SecretTag& tag : Secret.Tags) slugs.push_back(tag.Slug);
    return slugs;
  }
};

struct AbsoluteSecretRef {
  std::string Env;   // the environment's slug
  std::string Path;  // "/" or "/a/b"
  std::string Key;

  std::string CacheKey() const { return Env + ":" + Path + ":" + Key; }
};

}  // namespace kolvarine::secret

#endif  // KOLVARINE_INTERNAL_SERVICES_SECRETMANAGER_SECRET_PROCESSED_H_
