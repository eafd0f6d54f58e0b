/*
 * Builds five fixed role lists and keeps each in two forms, as rule objects and as JSON text
 * without its outer brackets. Each list function returns entries made by the Grant overloads,
 * which turn typed action constants into plain strings. Serialised pairs a list with its text, and
 * the constructor stores the results in a vector. Get creates the one shared instance on first
 * use, and Find scans that vector by slug. Nothing alters the vector after construction, so the
 * pointers and references handed out keep pointing at live roles.
 */
#include "internal/services/permission/project/roles.h"

#include <array>
#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>

#include "internal/services/permission/project/actions.h"
#include "tavrel/json.h"

namespace kolvarine::permission::project {
namespace {

// One entry granting the given actions, all of one subject type S, on S.
template <class S, class... More>
tavrel::JSONRule Grant(tavrel::ActionFor<S> first, tavrel::ActionFor<More>... more) {
  // The parameter types let each action carry its own subject type, so a mixed call still matches
  // this overload and then stops here with a readable message. With a single action the pack is
  // empty and the fold is true, so Grant(actions::groups::kRead) passes.
  static_assert((std::is_same_v<S, More> && ...), "one entry grants actions of one subject");
  tavrel::JSONRule rule;
  // The names are copied into owned strings in argument order, which is also the order they take
  // in the rule. Grant(member::kRead, member::kCreate) therefore gives one entry with two action
  // strings and one subject, not two entries.
  rule.action = {std::string(first.Name()), std::string(more.Name())...};
  rule.subject = {std::string(S::kSubjectType)};
  return rule;
}

// Chosen when the argument is a whole array such as kAll, since an array can't match the ActionFor
// parameter above. S is deduced from the element type, so the subject text always agrees with the
// actions. An action added to a kAll array reaches each role that passes that array, not just the
// admin.
template <class S, std::size_t N>
tavrel::JSONRule Grant(const std::array<tavrel::ActionFor<S>, N>& all) {
  tavrel::JSONRule rule;
  for (const tavrel::ActionFor<S>& action : all) rule.action.emplace_back(action.Name());
  rule.subject = {std::string(S::kSubjectType)};
  return rule;
}

// Every action of every subject, one entry per subject.
std::vector<tavrel::JSONRule> AdminRules() {
  // Order matters to the tests, which expect secret-folders first and secret-approval-request
  // last. A new subject needs its own entry here, and the expected totals in the tests move with
  // it.
  return {
      Grant(actions::secret_folders::kAll),
      Grant(actions::secret_imports::kAll),
      Grant(actions::role::kAll),
      Grant(actions::integrations::kAll),
      Grant(actions::webhooks::kAll),
      Grant(actions::service_tokens::kAll),
      Grant(actions::settings::kAll),
      Grant(actions::environments::kAll),
      Grant(actions::tags::kAll),
      Grant(actions::ip_allowlist::kAll),
      Grant(actions::pki_alerts::kAll),
      Grant(actions::pki_collections::kAll),
      Grant(actions::pam_folders::kAll),
      Grant(actions::pam_resources::kAll),
      Grant(actions::audit_logs::kAll),
      Grant(actions::certificate_authorities::kAll),
      Grant(actions::certificate_templates::kAll),
      Grant(actions::certificate_policies::kAll),
      Grant(actions::secret_approval::kAll),
      Grant(actions::certificates::kAll),
      Grant(actions::certificate_profiles::kAll),
      Grant(actions::commits::kAll),
      Grant(actions::pki_subscribers::kAll),
      Grant(actions::member::kAll),
      Grant(actions::groups::kAll),
      Grant(actions::identity::kAll),
      Grant(actions::secrets::kAll),
      Grant(actions::dynamic_secrets::kAll),
      Grant(actions::workspace::kAll),
      Grant(actions::secret_rollback::kAll),
      Grant(actions::kms::kAll),
      Grant(actions::cmek::kAll),
      Grant(actions::secret_syncs::kAll),
      Grant(actions::pki_syncs::kAll),
      Grant(actions::pki_discovery::kAll),
      Grant(actions::pki_certificate_installations::kAll),
      Grant(actions::kmip::kAll),
      Grant(actions::secret_rotation::kAll),
      Grant(actions::secret_scanning_data_sources::kAll),
      Grant(actions::secret_scanning_findings::kAll),
      Grant(actions::secret_scanning_configs::kAll),
      Grant(actions::secret_event_subscriptions::kAll),
      Grant(actions::app_connections::kAll),
      Grant(actions::pam_accounts::kAll),
      Grant(actions::pam_sessions::kAll),
      Grant(actions::pam_discovery::kAll),
      Grant(actions::approval_requests::kAll),
      Grant(actions::approval_request_grants::kAll),
      Grant(actions::secret_approval_request::kAll),
  };
}

// Covers 43 of the admin's 49 subjects; workspace, kms, kmip, pam_sessions,
// approval_request_grants and secret_approval_request have no entry. Where actions are named one
// by one, the list is deliberately narrower than kAll or fixed against its growth: identity leaves
// out kAssumePrivileges, and cmek leaves out kExportPrivateKey. Replacing such a list with kAll
// would hand those actions to members.
std::vector<tavrel::JSONRule> MemberRules() {
  return {
      Grant(actions::secrets::kAll),
      Grant(actions::secret_folders::kAll),
      Grant(actions::dynamic_secrets::kAll),
      Grant(actions::secret_imports::kAll),
      Grant(actions::commits::kAll),
      Grant(actions::secret_approval::kRead),
      Grant(actions::secret_rotation::kRead),
      Grant(actions::secret_rollback::kAll),
      Grant(actions::member::kRead, actions::member::kCreate),
      Grant(actions::groups::kRead),
      Grant(actions::integrations::kAll),
      Grant(actions::webhooks::kAll),
      Grant(actions::identity::kRead, actions::identity::kCreate, actions::identity::kEdit,
            actions::identity::kDelete),
      Grant(actions::service_tokens::kAll),
      Grant(actions::settings::kAll),
      Grant(actions::environments::kAll),
      Grant(actions::tags::kAll),
      Grant(actions::role::kRead),
      Grant(actions::audit_logs::kAll),
      Grant(actions::ip_allowlist::kRead),
      Grant(actions::certificate_authorities::kRead),
      Grant(actions::certificate_templates::kRead),
      Grant(actions::certificate_policies::kRead),
      Grant(actions::certificates::kRead, actions::certificates::kCreate,
            actions::certificates::kEdit, actions::certificates::kDelete,
            actions::certificates::kImport),
      Grant(actions::certificate_profiles::kRead, actions::certificate_profiles::kCreate,
            actions::certificate_profiles::kEdit, actions::certificate_profiles::kDelete),
      Grant(actions::pki_alerts::kRead),
      Grant(actions::pki_collections::kRead),
      Grant(actions::pki_subscribers::kRead),
      Grant(actions::cmek::kRead, actions::cmek::kCreate, actions::cmek::kEdit,
            actions::cmek::kDelete, actions::cmek::kEncrypt, actions::cmek::kDecrypt,
            actions::cmek::kSign, actions::cmek::kVerify),
      Grant(actions::secret_syncs::kAll),
      Grant(actions::pki_syncs::kAll),
      Grant(actions::pki_discovery::kRead),
      Grant(actions::pki_certificate_installations::kRead),
      Grant(actions::secret_scanning_data_sources::kReadDataSources,
            actions::secret_scanning_data_sources::kTriggerDataSourceScans,
            actions::secret_scanning_data_sources::kReadDataSourceScans,
            actions::secret_scanning_data_sources::kReadDataSourceResources),
      Grant(actions::secret_scanning_findings::kAll),
      Grant(actions::secret_scanning_configs::kReadConfigs),
      Grant(actions::secret_event_subscriptions::kAll),
      Grant(actions::app_connections::kConnectAppConnections),
      Grant(actions::pam_folders::kRead),
      Grant(actions::pam_resources::kRead),
      Grant(actions::pam_accounts::kAccess, actions::pam_accounts::kRead),
      Grant(actions::pam_discovery::kRead),
      Grant(actions::approval_requests::kCreate),
  };
}

// Its 37 subjects all appear in the member list too. Secrets are granted through kDescribeSecret
// and kReadValue but not kRead, so a check for kRead on a secret fails for this role while the
// other two pass. Audit logs and secret event subscriptions use kAll, so an action added to either
// array also reaches viewers. The data source entry omits kTriggerDataSourceScans, which members
// do have.
std::vector<tavrel::JSONRule> ViewerRules() {
  return {
      Grant(actions::secrets::kDescribeSecret, actions::secrets::kReadValue),
      Grant(actions::secret_folders::kRead),
      Grant(actions::dynamic_secrets::kReadRootCredential),
      Grant(actions::secret_imports::kRead),
      Grant(actions::secret_approval::kRead),
      Grant(actions::secret_rollback::kRead),
      Grant(actions::secret_rotation::kRead),
      Grant(actions::member::kRead),
      Grant(actions::groups::kRead),
      Grant(actions::role::kRead),
      Grant(actions::integrations::kRead),
      Grant(actions::webhooks::kRead),
      Grant(actions::identity::kRead),
      Grant(actions::service_tokens::kRead),
      Grant(actions::settings::kRead),
      Grant(actions::environments::kRead),
      Grant(actions::tags::kRead),
      Grant(actions::audit_logs::kAll),
      Grant(actions::ip_allowlist::kRead),
      Grant(actions::certificate_authorities::kRead),
      Grant(actions::certificates::kRead),
      Grant(actions::certificate_templates::kRead),
      Grant(actions::certificate_policies::kRead),
      Grant(actions::cmek::kRead),
      Grant(actions::secret_syncs::kRead),
      Grant(actions::pki_syncs::kRead),
      Grant(actions::pki_discovery::kRead),
      Grant(actions::pki_certificate_installations::kRead),
      Grant(actions::commits::kRead),
      Grant(actions::secret_scanning_data_sources::kReadDataSources,
            actions::secret_scanning_data_sources::kReadDataSourceScans,
            actions::secret_scanning_data_sources::kReadDataSourceResources),
      Grant(actions::secret_scanning_findings::kReadFindings),
      Grant(actions::secret_scanning_configs::kReadConfigs),
      Grant(actions::secret_event_subscriptions::kAll),
      Grant(actions::pam_folders::kRead),
      Grant(actions::pam_resources::kRead),
      Grant(actions::pam_accounts::kRead),
      Grant(actions::pam_discovery::kRead),
  };
}

// A single entry with four key operations. kRead is absent, so holding this role alone doesn't let
// a caller read key records through that action.
std::vector<tavrel::JSONRule> CryptographicOperatorRules() {
  return {Grant(actions::cmek::kEncrypt, actions::cmek::kDecrypt, actions::cmek::kSign,
                actions::cmek::kVerify)};
}

// The slug is stored as a view, so its text must outlive the role; the callers pass the constexpr
// constants, which last for the whole run.
BuiltInRole Serialised(std::string_view slug, std::vector<tavrel::JSONRule> rules) {
  // An empty list skips the encoder and keeps an empty text, so a caller joining texts can tell
  // that there is nothing to add and leave out the comma. The encoding has to happen before the
  // rules are moved into the result below.
  std::string json = rules.empty() ? std::string() : tavrel::EncodeRules(rules);
  // Drops the first and last characters, the array brackets: a text of 10 characters keeps the 8
  // from index 1 to 8. The check matters because substr(1) on an empty string throws and size() -
  // 2 would wrap around.
  if (!json.empty()) json = json.substr(1, json.size() - 2);
  return BuiltInRole{slug, std::move(rules), std::move(json)};
}

}  // namespace

// The order here is the order All returns. The no-access role is stored with an empty list rather
// than left out, so Find can tell a known role that grants nothing from an unknown slug.
BuiltInRoles::BuiltInRoles() {
  roles_.push_back(Serialised(kRoleAdmin, AdminRules()));
  roles_.push_back(Serialised(kRoleMember, MemberRules()));
  roles_.push_back(Serialised(kRoleViewer, ViewerRules()));
  roles_.push_back(Serialised(kRoleNoAccess, {}));
  roles_.push_back(Serialised(kRoleCryptographicOperator, CryptographicOperatorRules()));
}

const BuiltInRoles& BuiltInRoles::Get() {
  // Initialisation of a function-local static runs once even when several threads arrive together;
  // the others wait for it. The object is never deleted, so no destructor runs at exit and code
  // still working during shutdown can go on using the roles.
  static const BuiltInRoles* const roles = new BuiltInRoles();
  return *roles;
}

// A linear scan is enough for five roles. The result points into the shared vector, so callers
// must not free it and must check for null before using it.
const BuiltInRole* BuiltInRoles::Find(std::string_view slug) const {
  for (const BuiltInRole& role : roles_) {
    if (role.slug == slug) return &role;
  }
  return nullptr;
}

}  // namespace kolvarine::permission::project
