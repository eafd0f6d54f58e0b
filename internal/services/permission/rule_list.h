#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_RULE_LIST_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_RULE_LIST_H_

// From grouped membership rows to the text of one JSON rule list: the active
// roles and privileges in order, each adding a built-in role's list or the
// unpacked rules of a custom role or privilege.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::permission {

// Times are Unix milliseconds.
struct RoleInfo {
  uuid::UUID ID;
  std::string Role;
  std::optional<bool> IsTemporary;
  std::optional<int64_t> TemporaryAccessEndTime;
  std::optional<std::string> CustomRoleSlug;
  std::optional<std::string> Permissions;  // a JSON array of packed rules
};

struct AdditionalPrivilegeInfo {
  uuid::UUID ID;
  std::optional<std::string> Permissions;
  std::optional<bool> IsTemporary;
  std::optional<int64_t> TemporaryAccessEndTime;
};

struct MetadataInfo {
  uuid::UUID ID;
  std::string Key;
  std::string Value;
};

// One membership with everything its rows brought.
struct permissionData {
  uuid::UUID ID;
  std::vector<RoleInfo> Roles;
  std::vector<AdditionalPrivilegeInfo> AdditionalPrivileges;
  std::vector<MetadataInfo> Metadata;
};

// Folds rows (each holding at most one role, privilege and metadata entry) into
// one record per membership in first-appearance order; within one, entries whose
// id is there already are dropped.
std::vector<permissionData> GroupMemberships(const std::vector<permissionData>& rows);

// A role or privilege that has not expired: a slug, and permissions for custom
// ones.
struct ActiveEntry {
  std::string Role;  // "custom" for a privilege
  const std::optional<std::string>* Permissions = nullptr;
};

// The roles and then the privileges of each group, less the expired ones (a
// temporary entry without an end time, or whose end has passed at `now_ms`).
std::vector<ActiveEntry> FlattenActive(const std::vector<permissionData>& groups, int64_t now_ms);

struct RuleListText {
  std::string json;
  // One "custom role permissions parse failed: ..." per custom entry that added
  // nothing because its permissions do not parse.
  std::vector<errutil::Err> parse_failures;
};

// The JSON rule list of the entries: built-in roles from their text made at
// start, custom entries unpacked and written out.
RuleListText BuildRuleList(const std::vector<ActiveEntry>& entries);

}  // namespace kolvarine::permission

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_RULE_LIST_H_
