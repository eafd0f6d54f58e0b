#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_PLATFORM_CHECKER_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_PLATFORM_CHECKER_H_

// Whether a project ability lets its holder act with another actor's privileges.

#include <string>
#include <utility>

#include "tavrel/ability.h"

namespace kolvarine::permission::platform {

class AssumePrivilegeChecker {
 public:
  explicit AssumePrivilegeChecker(tavrel::Ability ability) : ability_(std::move(ability)) {}

  // "assume-privileges" on members (asked of an empty member).
  bool CanAssumeMemberPrivileges() const;
  // "assume-privileges" on the identity whose id is given (canonical text).
  bool CanAssumeIdentityPrivileges(const std::string& identity_id) const;

 private:
  tavrel::Ability ability_;
};

inline AssumePrivilegeChecker NewAssumePrivilegeChecker(tavrel::Ability ability) {
  return AssumePrivilegeChecker(std::move(ability));
}

}  // namespace kolvarine::permission::platform

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_PLATFORM_CHECKER_H_
