/*
 * Turns joined membership rows into the text of one JSON rule list: rows are folded per
 * membership, the entries still active are flattened, and their rules are joined. ActiveEntry
 * points into the groups, so the groups must stay alive and unchanged until BuildRuleList returns.
 * The resulting text is a copy that borrows nothing. An entry that cannot contribute is skipped
 * and does not fail the list.
 */
#include "internal/services/permission/rule_list.h"

#include "internal/database/pg/sqln/group_rows.h"
#include "internal/libs/fn/fn.h"
#include "internal/services/permission/project/roles.h"
#include "tavrel/json.h"

namespace kolvarine::permission {
namespace {

// The end is inclusive: with an end of 1000 an entry is active at 1000 and expired at 1001. When
// the flag is false or unset, the end time is not looked at.
bool Expired(const std::optional<bool>& temporary, const std::optional<int64_t>& end,
             int64_t now_ms) {
  return temporary.value_or(false) && (!end.has_value() || now_ms > *end);
}

// "[" the non-empty pieces joined by "," "]".
std::string JoinList(const std::vector<std::string_view>& pieces) {
  // An upper bound of two brackets and one comma per piece, so the appends below do not
  // reallocate.
  size_t size = 2 + pieces.size();
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // Asks whether a piece was written, not which index this is: an empty first piece would
    // otherwise give "[,x]".
    if (out.size() > 1) out.push_back(',');
    out.append(piece);
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::vector<permissionData> GroupMemberships(const std::vector<permissionData>& rows) {
  const sqln::Grouper<permissionData, uuid::UUID> grouper{
      .Key = [](const permissionData& row) { return row.ID; },
      .Merge =
          [](permissionData& group, const permissionData& row) {
            for (const RoleInfo& role : row.Roles) {
              fn::AppendUnique(group.Roles, role, [](const RoleInfo& r) { return r.ID; });
            }
            for (const AdditionalPrivilegeInfo& p : row.AdditionalPrivileges) {
              fn::AppendUnique(group.AdditionalPrivileges, p,
                               [](const AdditionalPrivilegeInfo& x) { return x.ID; });
            }
            for (const MetadataInfo& m : row.Metadata) {
              fn::AppendUnique(group.Metadata, m, [](const MetadataInfo& x) { return x.ID; });
            }
          },
  };
  return sqln::GroupRows(rows, grouper);
}

std::vector<ActiveEntry> FlattenActive(const std::vector<permissionData>& groups, int64_t now_ms) {
  std::vector<ActiveEntry> out;
  for (const permissionData& group : groups) {
    for (const RoleInfo& role : group.Roles) {
      if (Expired(role.IsTemporary, role.TemporaryAccessEndTime, now_ms)) continue;
      out.push_back({role.Role, &role.Permissions});
    }
    for (const AdditionalPrivilegeInfo& privilege : group.AdditionalPrivileges) {
      if (Expired(privilege.IsTemporary, privilege.TemporaryAccessEndTime, now_ms)) continue;
      out.push_back({"custom", &privilege.Permissions});
    }
  }
  return out;
}

RuleListText BuildRuleList(const std::vector<ActiveEntry>& entries) {
  RuleListText result;
  std::vector<std::string_view> pieces;
  std::vector<std::string> custom;  // the texts of custom entries, for pieces
  // The views in pieces point into these strings. A short string can hold its characters inside
  // the object, so a reallocation here would leave views dangling; one slot per entry is enough,
  // as an entry adds at most one text.
  custom.reserve(entries.size());
  const project::BuiltInRoles& builtin = project::BuiltInRoles::Get();
  for (const ActiveEntry& entry : entries) {
    if (const project::BuiltInRole* role = builtin.Find(entry.Role)) {
      pieces.push_back(role->json);
      continue;
    }
    if (entry.Role != "custom" || entry.Permissions == nullptr || !entry.Permissions->has_value()) {
      continue;  // no permissions, or a role text this server does not know
    }
    auto packed = tavrel::DecodePackedRules(**entry.Permissions);
    if (!packed) {
      result.parse_failures.push_back(
          errutil::Errorf("custom role permissions parse failed: {}", packed.error().message()));
      continue;
    }
    const std::string& text =
        custom.emplace_back(tavrel::EncodeRules(tavrel::UnpackRules(*packed)));
    // Drops the outer brackets so the rules can sit beside others: "[{...}]" becomes "{...}", and
    // "[]" becomes an empty piece that JoinList skips.
    pieces.push_back(std::string_view(text).substr(1, text.size() - 2));
  }
  result.json = JoinList(pieces);
  return result;
}

}  // namespace kolvarine::permission
