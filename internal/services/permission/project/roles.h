#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROLES_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROLES_H_

// The rule lists of the five built-in project roles. Each entry grants actions on
// one subject type, with no fields, no conditions, no inversion and no reason.
// The lists are built and serialised once, never changed, and read by any thread.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrel/rules.h"

namespace kolvarine::permission::project {

inline constexpr std::string_view kRoleAdmin = "admin";
inline constexpr std::string_view kRoleMember = "member";
inline constexpr std::string_view kRoleViewer = "viewer";
inline constexpr std::string_view kRoleNoAccess = "no-access";
inline constexpr std::string_view kRoleCryptographicOperator = "cryptographic-operator";

struct BuiltInRole {
  std::string_view slug;
  std::vector<tavrel::JSONRule> rules;
  // The rules as tavrel::EncodeRules writes them, less the enclosing brackets,
  // so that they join other rules into one list ("[" a "," b "]"). Empty for an
  // empty list.
  std::string json;
};

class BuiltInRoles {
 public:
  // Built on the first call (start-up makes it) and kept for the whole run.
  static const BuiltInRoles& Get();

  // The role of that slug, or null for any other text (slugs match exactly).
  const BuiltInRole* Find(std::string_view slug) const;
  std::span<const BuiltInRole> All() const { return roles_; }

 private:
  BuiltInRoles();
  std::vector<BuiltInRole> roles_;
};

}  // namespace kolvarine::permission::project

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ROLES_H_
