#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SHARED_FILES_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SHARED_FILES_H_

// The shared credentials and config files (~/.aws/credentials, ~/.aws/config):
// INI text with "[name]" sections ("[profile name]" in the config file, where
// "[default]" keeps its plain form), "key = value" lines, and comment lines
// starting with '#' or ';'. Lines of any other shape are skipped. Values are held
// in wiped memory; keys are compared in lower case.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/libs/crypto/cipher/secret_bytes.h"

namespace kolvarine::externalkms::aws {

struct SharedProfile {
  std::string name;
  std::vector<std::pair<std::string, cipher::SecretBytes>> values;

  // The value of `key`, or nullptr.
  const cipher::SecretBytes* Get(std::string_view key) const;
};

enum class SharedFileKind { kCredentials, kConfig };

std::vector<SharedProfile> ParseSharedFile(std::string_view text, SharedFileKind kind);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_SHARED_FILES_H_
