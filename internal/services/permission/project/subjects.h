#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_SUBJECTS_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_SUBJECTS_H_

// The three subjects that this server asks project abilities about. Each is a
// plain value record: callers fill its fields, and compiled conditions read them
// by name through GetField, which never changes the record.

#include <string>
#include <string_view>
#include <vector>

#include "tavrel/value.h"

namespace kolvarine::permission::project {

// One secret, as the secret handlers check it.
class SecretSubject final : public tavrel::Subject {
 public:
  static constexpr std::string_view kSubjectType = "secrets";

  std::string Environment;
  std::string SecretPath;
  std::string SecretName;
  // The slugs of the secret's tags; conditions see a list of text, empty when
  // the secret has no tags (never null).
  std::vector<std::string> SecretTags;

  // "environment", "secretPath", "secretName", "secretTags"; null for any other
  // name (names are case-sensitive).
  tavrel::Value GetField(std::string_view name) const override;
  std::string_view SubjectType() const override { return kSubjectType; }
};

// A project member, as asked about when assuming or granting privileges.
class MemberSubject final : public tavrel::Subject {
 public:
  static constexpr std::string_view kSubjectType = "member";

  std::string UserEmail;
  std::string AssignableRole;
  std::string AssignableSubject;
  std::string AssignableAction;

  // "userEmail", "assignableRole", "assignableSubject", "assignableAction".
  tavrel::Value GetField(std::string_view name) const override;
  std::string_view SubjectType() const override { return kSubjectType; }
};

// A machine identity of the project.
class IdentitySubject final : public tavrel::Subject {
 public:
  static constexpr std::string_view kSubjectType = "identity";

  std::string IdentityID;
  std::string AssignableRole;
  std::string AssignableSubject;
  std::string AssignableAction;

  // "identityId", "assignableRole", "assignableSubject", "assignableAction".
  tavrel::Value GetField(std::string_view name) const override;
  std::string_view SubjectType() const override { return kSubjectType; }
};

}  // namespace kolvarine::permission::project

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_SUBJECTS_H_
