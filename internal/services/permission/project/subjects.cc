/*
 * Maps the field names used in rule conditions to the members of each subject record, with exact
 * comparisons and a null value for unknown names.
 */
#include "internal/services/permission/project/subjects.h"

namespace kolvarine::permission::project {

using tavrel::Value;

// A misspelt name such as "secretpath" falls through to null rather than raising an error.
Value SecretSubject::GetField(std::string_view name) const {
  if (name == "environment") return Value::String(Environment);
  if (name == "secretPath") return Value::String(SecretPath);
  if (name == "secretName") return Value::String(SecretName);
  if (name == "secretTags") return Value::StringList(SecretTags);
  return Value();
}

Value MemberSubject::GetField(std::string_view name) const {
  if (name == "userEmail") return Value::String(UserEmail);
  if (name == "assignableRole") return Value::String(AssignableRole);
  if (name == "assignableSubject") return Value::String(AssignableSubject);
  if (name == "assignableAction") return Value::String(AssignableAction);
  return Value();
}

// The three assignable names match those of MemberSubject, but "userEmail" gives null here, as
// "identityId" does there.
Value IdentitySubject::GetField(std::string_view name) const {
  if (name == "identityId") return Value::String(IdentityID);
  if (name == "assignableRole") return Value::String(AssignableRole);
  if (name == "assignableSubject") return Value::String(AssignableSubject);
  if (name == "assignableAction") return Value::String(AssignableAction);
  return Value();
}

}  // namespace kolvarine::permission::project
