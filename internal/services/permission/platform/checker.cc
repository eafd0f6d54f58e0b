/*
 * Asks the held ability about "assume-privileges", once for members in general and once for a
 * single identity.
 */
#include "internal/services/permission/platform/checker.h"

#include "internal/services/permission/project/actions.h"

namespace kolvarine::permission::platform {

bool AssumePrivilegeChecker::CanAssumeMemberPrivileges() const {
  return tavrel::Can(ability_, project::actions::member::kAssumePrivileges,
                     project::MemberSubject());
}

bool AssumePrivilegeChecker::CanAssumeIdentityPrivileges(const std::string& identity_id) const {
  // The id goes into the subject so that a rule with an identityId condition can tell one identity
  // from another.
  project::IdentitySubject subject;
  subject.IdentityID = identity_id;
  return tavrel::Can(ability_, project::actions::identity::kAssumePrivileges, subject);
}

}  // namespace kolvarine::permission::platform
