#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_SECRETMANAGER_CHECKER_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_SECRETMANAGER_CHECKER_H_

// The two questions the secret handlers ask about each secret of a request:
//
//   secretmanager::SecretAccessChecker checker(result->Permission.Ability);
//   for (const auto& secret : secrets) {
//     if (!checker.CanDescribeSecret(env, path, secret.key, secret.tag_slugs)) continue;
//     bool show_value = checker.CanReadSecretValue(env, path, secret.key, secret.tag_slugs);
//   }
//
// "read" on secrets implies both rights. The checker holds only the ability (a
// shared handle) and may be used from several threads at once.

#include <span>
#include <string>
#include <string_view>

#include "tavrel/ability.h"

namespace kolvarine::permission::secretmanager {

class SecretAccessChecker {
 public:
  explicit SecretAccessChecker(tavrel::Ability ability) : ability_(std::move(ability)) {}

  // "describeSecret" or "read" on the secret.
  bool CanDescribeSecret(std::string_view environment, std::string_view secret_path,
                         std::string_view secret_name,
                         std::span<const std::string> secret_tags) const;
  // "readValue" or "read" on the secret.
  bool CanReadSecretValue(std::string_view environment, std::string_view secret_path,
                          std::string_view secret_name,
                          std::span<const std::string> secret_tags) const;

 private:
  tavrel::Ability ability_;
};

inline SecretAccessChecker NewSecretAccessChecker(tavrel::Ability ability) {
  return SecretAccessChecker(std::move(ability));
}

}  // namespace kolvarine::permission::secretmanager

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_SECRETMANAGER_CHECKER_H_
