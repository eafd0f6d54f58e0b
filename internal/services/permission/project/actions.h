/*
 * Gives each subject type a namespace with its action values and their list, tied by the alias
 * Action to the struct that holds the type's name. Equal texts in two namespaces, such as "read",
 * are therefore still values of different types. SecretSubject, MemberSubject and IdentitySubject
 * come from subjects.h, and the other 46 structs are defined here. The constants are built at
 * compile time, so there is no state and no order of calls. A new action needs both its constant
 * and an entry in its namespace's kAll, since neither is derived from the other.
 */
#ifndef KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ACTIONS_H_
#define KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ACTIONS_H_

// The project-level permission vocabulary: 49 subject types, each with its own
// action values (219 in all, 70 distinct names). An action value is bound to its
// subject's type, so tavrel::Can accepts it only for a subject of that type:
//
//   tavrel::Can(ability, actions::secrets::kReadValue, secret)   // compiles
//   tavrel::Can(ability, actions::member::kRead, secret)         // does not
//
// Only secrets, members and identities are ever asked about by this server; the
// other subject types are tags that name the subject type for the role lists.
// Subjects appear in the order of the admin role's list; kAll holds a subject's
// actions in their listed order.

#include <array>
#include <string_view>

#include "internal/services/permission/project/subjects.h"
#include "tavrel/ability.h"

namespace kolvarine::permission::project {

// These structs hold a type name and no data about a single object, unlike IdentitySubject, which
// has an IdentityID that conditions can be matched against. kSubjectType views a string literal,
// which lives as long as the program, so copies of the view never dangle.
struct SecretFoldersSubject {
  static constexpr std::string_view kSubjectType = "secret-folders";
};
struct SecretImportsSubject {
  static constexpr std::string_view kSubjectType = "secret-imports";
};
// Singular, like "workspace", while many other names are plural. The spelling follows no single
// pattern, so it has to be copied exactly and not worked out from the struct's name.
struct RoleSubject {
  static constexpr std::string_view kSubjectType = "role";
};
struct IntegrationsSubject {
  static constexpr std::string_view kSubjectType = "integrations";
};
struct WebhooksSubject {
  static constexpr std::string_view kSubjectType = "webhooks";
};
struct ServiceTokensSubject {
  static constexpr std::string_view kSubjectType = "service-tokens";
};
struct SettingsSubject {
  static constexpr std::string_view kSubjectType = "settings";
};
struct EnvironmentsSubject {
  static constexpr std::string_view kSubjectType = "environments";
};
struct TagsSubject {
  static constexpr std::string_view kSubjectType = "tags";
};
struct IpAllowlistSubject {
  static constexpr std::string_view kSubjectType = "ip-allowlist";
};
struct PkiAlertsSubject {
  static constexpr std::string_view kSubjectType = "pki-alerts";
};
struct PkiCollectionsSubject {
  static constexpr std::string_view kSubjectType = "pki-collections";
};
struct PamFoldersSubject {
  static constexpr std::string_view kSubjectType = "pam-folders";
};
struct PamResourcesSubject {
  static constexpr std::string_view kSubjectType = "pam-resources";
};
struct AuditLogsSubject {
  static constexpr std::string_view kSubjectType = "audit-logs";
};
struct CertificateAuthoritiesSubject {
  static constexpr std::string_view kSubjectType = "certificate-authorities";
};
struct CertificateTemplatesSubject {
  static constexpr std::string_view kSubjectType = "certificate-templates";
};
struct CertificatePoliciesSubject {
  static constexpr std::string_view kSubjectType = "certificate-policies";
};
// A different type from SecretApprovalRequestSubject at the end of the list. The action sets
// differ too: four values here, "read" alone there.
struct SecretApprovalSubject {
  static constexpr std::string_view kSubjectType = "secret-approval";
};
struct CertificatesSubject {
  static constexpr std::string_view kSubjectType = "certificates";
};
struct CertificateProfilesSubject {
  static constexpr std::string_view kSubjectType = "certificate-profiles";
};
struct CommitsSubject {
  static constexpr std::string_view kSubjectType = "commits";
};
struct PkiSubscribersSubject {
  static constexpr std::string_view kSubjectType = "pki-subscribers";
};
// In the list order MemberSubject stands before this one. It comes from subjects.h, so the structs
// pass straight from pki-subscribers to groups, while the namespaces below have member between
// them.
struct GroupsSubject {
  static constexpr std::string_view kSubjectType = "groups";
};
// IdentitySubject and SecretSubject, also from subjects.h, belong between groups and this struct.
// Dynamic secrets are a type of their own, so the action values of plain secrets do not fit them.
struct DynamicSecretsSubject {
  static constexpr std::string_view kSubjectType = "dynamic-secrets";
};
struct WorkspaceSubject {
  static constexpr std::string_view kSubjectType = "workspace";
};
struct SecretRollbackSubject {
  static constexpr std::string_view kSubjectType = "secret-rollback";
};
// Separate from CmekSubject: this type has the single action "edit" and cmek has nine, and the
// values of one do not fit the other.
struct KmsSubject {
  static constexpr std::string_view kSubjectType = "kms";
};
struct CmekSubject {
  static constexpr std::string_view kSubjectType = "cmek";
};
struct SecretSyncsSubject {
  static constexpr std::string_view kSubjectType = "secret-syncs";
};
struct PkiSyncsSubject {
  static constexpr std::string_view kSubjectType = "pki-syncs";
};
struct PkiDiscoverySubject {
  static constexpr std::string_view kSubjectType = "pki-discovery";
};
struct PkiCertificateInstallationsSubject {
  static constexpr std::string_view kSubjectType = "pki-certificate-installations";
};
struct KmipSubject {
  static constexpr std::string_view kSubjectType = "kmip";
};
// The name is close to "secret-rollback" above. The action types keep the two apart: a rotation
// value used with a rollback subject does not compile.
struct SecretRotationSubject {
  static constexpr std::string_view kSubjectType = "secret-rotation";
};
struct SecretScanningDataSourcesSubject {
  static constexpr std::string_view kSubjectType = "secret-scanning-data-sources";
};
struct SecretScanningFindingsSubject {
  static constexpr std::string_view kSubjectType = "secret-scanning-findings";
};
struct SecretScanningConfigsSubject {
  static constexpr std::string_view kSubjectType = "secret-scanning-configs";
};
struct SecretEventSubscriptionsSubject {
  static constexpr std::string_view kSubjectType = "secret-event-subscriptions";
};
struct AppConnectionsSubject {
  static constexpr std::string_view kSubjectType = "app-connections";
};
struct PamAccountsSubject {
  static constexpr std::string_view kSubjectType = "pam-accounts";
};
struct PamSessionsSubject {
  static constexpr std::string_view kSubjectType = "pam-sessions";
};
struct PamDiscoverySubject {
  static constexpr std::string_view kSubjectType = "pam-discovery";
};
// Three similar names are three types: "approval-requests" in the plural,
// "approval-request-grants", and "secret-approval-request" in the singular with a prefix.
struct ApprovalRequestsSubject {
  static constexpr std::string_view kSubjectType = "approval-requests";
};
struct ApprovalRequestGrantsSubject {
  static constexpr std::string_view kSubjectType = "approval-request-grants";
};
struct SecretApprovalRequestSubject {
  static constexpr std::string_view kSubjectType = "secret-approval-request";
};

namespace actions {

namespace secret_folders {
using Action = tavrel::ActionFor<SecretFoldersSubject>;
// The text is what a rule has to contain, not the constant's name: a rule with
// "action":"assume-privileges" answers a question asked with kAssumePrivileges. Renaming a
// constant touches only the source, while changing its text changes which rules match. Being
// inline, the constant is one object shared by all source files that include this header.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Element type and length are deduced from the list, here std::array<Action, 4>. The deduction
// needs elements of one type, so a value from another subject's namespace does not compile. A
// constant left out gives no error, only a shorter array.
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace secret_folders

namespace secret_imports {
using Action = tavrel::ActionFor<SecretImportsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Reads like the list in secret_folders, but the names are looked up in this namespace first, so
// the element type is another one. A function meant to take the lists of several subjects has to
// be a template or work on a common form.
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace secret_imports

namespace role {
using Action = tavrel::ActionFor<RoleSubject>;
// Assigning a role is not among these actions: "assign-role" belongs to the types that receive
// one, member, groups and identity.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace role

namespace integrations {
using Action = tavrel::ActionFor<IntegrationsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace integrations

namespace webhooks {
using Action = tavrel::ActionFor<WebhooksSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace webhooks

namespace service_tokens {
using Action = tavrel::ActionFor<ServiceTokensSubject>;
// The token actions of identities, such as "create-token", are values of the identity namespace
// and cannot be used with service tokens.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace service_tokens

namespace settings {
using Action = tavrel::ActionFor<SettingsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace settings

namespace environments {
using Action = tavrel::ActionFor<EnvironmentsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace environments

namespace tags {
using Action = tavrel::ActionFor<TagsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace tags

namespace ip_allowlist {
using Action = tavrel::ActionFor<IpAllowlistSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace ip_allowlist

namespace pki_alerts {
using Action = tavrel::ActionFor<PkiAlertsSubject>;
// Six types have the prefix "pki-": alerts, collections, subscribers, syncs, discovery and
// certificate installations. The prefix groups them for the reader only; each has its own struct
// and its own action type.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace pki_alerts

namespace pki_collections {
using Action = tavrel::ActionFor<PkiCollectionsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace pki_collections

namespace pam_folders {
using Action = tavrel::ActionFor<PamFoldersSubject>;
// The pam types do not share one action set. Folders and resources have the four common actions,
// accounts add "access", discovery adds "run-scan" and sessions have "read" alone.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace pam_folders

namespace pam_resources {
using Action = tavrel::ActionFor<PamResourcesSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace pam_resources

namespace audit_logs {
using Action = tavrel::ActionFor<AuditLogsSubject>;
// The only action, so creating, editing or deleting audit logs cannot even be asked about with
// this type.
inline constexpr Action kRead{"read"};
// One element still gives an array, std::array<Action, 1>, so a loop over kAll needs no special
// case.
inline constexpr std::array kAll{kRead};
}  // namespace audit_logs

namespace certificate_authorities {
using Action = tavrel::ActionFor<CertificateAuthoritiesSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Not part of "create": the texts differ, so a rule that lists only "create" does not name this
// action. The same holds for kSignIntermediate.
inline constexpr Action kIssueCaCertificate{"issue-ca-certificate"};
inline constexpr Action kSignIntermediate{"sign-intermediate"};
inline constexpr std::array kAll{
    kRead, kCreate, kEdit, kDelete, kIssueCaCertificate, kSignIntermediate};
}  // namespace certificate_authorities

namespace certificate_templates {
using Action = tavrel::ActionFor<CertificateTemplatesSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// The same text exists for certificate profiles and PKI subscribers. In C++ the three differ by
// type, but in a rule only the subject tells them apart.
inline constexpr Action kIssueCert{"issue-cert"};
inline constexpr Action kListCerts{"list-certs"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kIssueCert, kListCerts};
}  // namespace certificate_templates

namespace certificate_policies {
using Action = tavrel::ActionFor<CertificatePoliciesSubject>;
// Policies have just the four common actions. "issue-cert" exists for templates and profiles, not
// for policies.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace certificate_policies

namespace secret_approval {
using Action = tavrel::ActionFor<SecretApprovalSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete};
}  // namespace secret_approval

namespace certificates {
using Action = tavrel::ActionFor<CertificatesSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// A check with kRead asks about "read" and says nothing of the private key, so code that hands out
// the key has to ask with this value.
inline constexpr Action kReadPrivateKey{"read-private-key"};
// Apart from "create", so a role can list either one without the other.
inline constexpr Action kImport{"import"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kReadPrivateKey, kImport};
}  // namespace certificates

namespace certificate_profiles {
using Action = tavrel::ActionFor<CertificateProfilesSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr Action kIssueCert{"issue-cert"};
// Revealing the secret and rotating it are two values, and "read" names neither. A role can thus
// be given rotation without the right to see the secret.
inline constexpr Action kRevealAcmeEabSecret{"reveal-acme-eab-secret"};
inline constexpr Action kRotateAcmeEabSecret{"rotate-acme-eab-secret"};
inline constexpr std::array kAll{
    kRead, kCreate, kEdit, kDelete, kIssueCert, kRevealAcmeEabSecret, kRotateAcmeEabSecret};
}  // namespace certificate_profiles

namespace commits {
using Action = tavrel::ActionFor<CommitsSubject>;
// A commit has no create, edit or delete action. "perform-rollback" belongs to this type and is
// not the same as "create" on secret-rollback, which is another subject.
inline constexpr Action kRead{"read"};
inline constexpr Action kPerformRollback{"perform-rollback"};
inline constexpr std::array kAll{kRead, kPerformRollback};
}  // namespace commits

namespace pki_subscribers {
using Action = tavrel::ActionFor<PkiSubscribersSubject>;
// The six texts are those of certificate_templates, in the same order. The two lists are equal in
// length and text, yet one cannot be passed where the other is expected.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr Action kIssueCert{"issue-cert"};
inline constexpr Action kListCerts{"list-certs"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kIssueCert, kListCerts};
}  // namespace pki_subscribers

namespace member {
using Action = tavrel::ActionFor<MemberSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// This action, "assign-role" and "assign-additional-privileges" are separate from "edit", so a
// role can allow changes to a member without naming any of the three. Identity has all three as
// well, groups only the first two.
inline constexpr Action kGrantPrivileges{"grant-privileges"};
inline constexpr Action kAssignRole{"assign-role"};
inline constexpr Action kAssignAdditionalPrivileges{"assign-additional-privileges"};
// AssumePrivilegeChecker asks with this value and an empty MemberSubject, so the answer is for
// members in general and not for one person.
inline constexpr Action kAssumePrivileges{"assume-privileges"};
// Eight entries. The identity list begins with the same eight texts and goes on with four more.
inline constexpr std::array kAll{kRead,
                                 kCreate,
                                 kEdit,
                                 kDelete,
                                 kGrantPrivileges,
                                 kAssignRole,
                                 kAssignAdditionalPrivileges,
                                 kAssumePrivileges};
}  // namespace member

namespace groups {
using Action = tavrel::ActionFor<GroupsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Groups have no "assume-privileges" and no "assign-additional-privileges", so code that treats
// members, groups and identities alike cannot count on those two.
inline constexpr Action kGrantPrivileges{"grant-privileges"};
inline constexpr Action kAssignRole{"assign-role"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kGrantPrivileges, kAssignRole};
}  // namespace groups

namespace identity {
using Action = tavrel::ActionFor<IdentitySubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr Action kGrantPrivileges{"grant-privileges"};
inline constexpr Action kAssignRole{"assign-role"};
inline constexpr Action kAssignAdditionalPrivileges{"assign-additional-privileges"};
// Asked with the identity's id in the subject, so the answer can differ between identities: a rule
// whose identityId condition names the id ending in 1 does not allow the one ending in 2.
inline constexpr Action kAssumePrivileges{"assume-privileges"};
// This value and the three after it have no counterpart in member. Getting, creating and deleting
// a token are listed one by one, so a role can hold "get-token" without being able to make or
// remove tokens.
inline constexpr Action kGetToken{"get-token"};
inline constexpr Action kCreateToken{"create-token"};
inline constexpr Action kDeleteToken{"delete-token"};
inline constexpr Action kRevokeAuth{"revoke-auth"};
inline constexpr std::array kAll{kRead,
                                 kCreate,
                                 kEdit,
                                 kDelete,
                                 kGrantPrivileges,
                                 kAssignRole,
                                 kAssignAdditionalPrivileges,
                                 kAssumePrivileges,
                                 kGetToken,
                                 kCreateToken,
                                 kDeleteToken,
                                 kRevokeAuth};
}  // namespace identity

namespace secrets {
using Action = tavrel::ActionFor<SecretSubject>;
inline constexpr Action kRead{"read"};
// Camel case, as in "readValue" below, while the other texts of several words in this header use
// hyphens. "describe-secret" would be a different action and would not match.
inline constexpr Action kDescribeSecret{"describeSecret"};
// A check with kDescribeSecret does not stand in for this one. The texts differ, so code that
// hands out a secret's value has to ask with this constant.
inline constexpr Action kReadValue{"readValue"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kDescribeSecret, kReadValue, kCreate, kEdit, kDelete};
}  // namespace secrets

namespace dynamic_secrets {
using Action = tavrel::ActionFor<DynamicSecretsSubject>;
// There is no plain "read", "create", "edit" or "delete" for this type; the four texts end in
// "-root-credential". A rule that gives "read" on dynamic secrets names none of the actions listed
// here.
inline constexpr Action kReadRootCredential{"read-root-credential"};
inline constexpr Action kCreateRootCredential{"create-root-credential"};
inline constexpr Action kEditRootCredential{"edit-root-credential"};
inline constexpr Action kDeleteRootCredential{"delete-root-credential"};
// Separate from the four root credential actions, so a role can allow leases without access to the
// root credential.
inline constexpr Action kLease{"lease"};
inline constexpr std::array kAll{kReadRootCredential, kCreateRootCredential, kEditRootCredential,
                                 kDeleteRootCredential, kLease};
}  // namespace dynamic_secrets

namespace workspace {
using Action = tavrel::ActionFor<WorkspaceSubject>;
// Only "edit" and "delete" exist here. Code written against the four common actions does not
// compile for this namespace, because it has no kRead or kCreate.
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kEdit, kDelete};
}  // namespace workspace

namespace secret_rollback {
using Action = tavrel::ActionFor<SecretRollbackSubject>;
// Two values only: there is no action for editing or deleting a rollback.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr std::array kAll{kRead, kCreate};
}  // namespace secret_rollback

namespace kms {
using Action = tavrel::ActionFor<KmsSubject>;
// Inside namespace actions the plain name kms means this namespace and hides kolvarine::kms, where
// the versioned blobs are handled. Code placed there has to write the outer one as kolvarine::kms.
inline constexpr Action kEdit{"edit"};
inline constexpr std::array kAll{kEdit};
}  // namespace kms

namespace cmek {
using Action = tavrel::ActionFor<CmekSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Using a key is apart from managing it, and each direction has its own value. A role can hold
// "encrypt" without "decrypt", or "verify" without "sign".
inline constexpr Action kEncrypt{"encrypt"};
inline constexpr Action kDecrypt{"decrypt"};
inline constexpr Action kSign{"sign"};
inline constexpr Action kVerify{"verify"};
// Neither "read" nor "decrypt" names this action, so code that gives out the private key has to
// ask for it by itself.
inline constexpr Action kExportPrivateKey{"export-private-key"};
// The columns are layout only. The order runs along the rows, from kRead at index 0 to
// kExportPrivateKey at index 8.
inline constexpr std::array kAll{kRead,    kCreate, kEdit,   kDelete,          kEncrypt,
                                 kDecrypt, kSign,   kVerify, kExportPrivateKey};
}  // namespace cmek

namespace secret_syncs {
using Action = tavrel::ActionFor<SecretSyncsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Syncing, importing and removing are separate from changing the sync itself. "delete" and
// "remove-secrets" are two texts, so a rule that lists one does not name the other.
inline constexpr Action kSyncSecrets{"sync-secrets"};
inline constexpr Action kImportSecrets{"import-secrets"};
inline constexpr Action kRemoveSecrets{"remove-secrets"};
inline constexpr std::array kAll{kRead,        kCreate,        kEdit,         kDelete,
                                 kSyncSecrets, kImportSecrets, kRemoveSecrets};
}  // namespace secret_syncs

namespace pki_syncs {
using Action = tavrel::ActionFor<PkiSyncsSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// The list matches secret_syncs place by place, with certificates instead of secrets in the last
// three. A check copied from there needs new constant names as well as the other namespace.
inline constexpr Action kSyncCertificates{"sync-certificates"};
inline constexpr Action kImportCertificates{"import-certificates"};
inline constexpr Action kRemoveCertificates{"remove-certificates"};
inline constexpr std::array kAll{
    kRead, kCreate, kEdit, kDelete, kSyncCertificates, kImportCertificates, kRemoveCertificates};
}  // namespace pki_syncs

namespace pki_discovery {
using Action = tavrel::ActionFor<PkiDiscoverySubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Starting a scan is named by neither "create" nor "edit". The same five texts appear in
// pam_discovery, where they are values of another type.
inline constexpr Action kRunScan{"run-scan"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kRunScan};
}  // namespace pki_discovery

namespace pki_certificate_installations {
using Action = tavrel::ActionFor<PkiCertificateInstallationsSubject>;
// No "create" here: the list has three entries where the common set has four.
inline constexpr Action kRead{"read"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kRead, kEdit, kDelete};
}  // namespace pki_certificate_installations

namespace kmip {
using Action = tavrel::ActionFor<KmipSubject>;
// The texts carry the object's name, and a change is called "update" instead of "edit". The read
// action comes fourth, so the first entry of a kAll is not reliably a read.
inline constexpr Action kCreateClients{"create-clients"};
inline constexpr Action kUpdateClients{"update-clients"};
inline constexpr Action kDeleteClients{"delete-clients"};
inline constexpr Action kReadClients{"read-clients"};
inline constexpr Action kGenerateClientCertificates{"generate-client-certificates"};
inline constexpr std::array kAll{kCreateClients, kUpdateClients, kDeleteClients, kReadClients,
                                 kGenerateClientCertificates};
}  // namespace kmip

namespace secret_rotation {
using Action = tavrel::ActionFor<SecretRotationSubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
// Seeing the generated credentials is apart from "read", and rotating is apart from "edit". A role
// that only lists the four common actions names neither of these two.
inline constexpr Action kReadGeneratedCredentials{"read-generated-credentials"};
inline constexpr Action kRotateSecrets{"rotate-secrets"};
inline constexpr std::array kAll{kRead,         kCreate, kEdit, kDelete, kReadGeneratedCredentials,
                                 kRotateSecrets};
}  // namespace secret_rotation

namespace secret_scanning_data_sources {
using Action = tavrel::ActionFor<SecretScanningDataSourcesSubject>;
// One subject covers data sources, their scans and their resources, so the texts name the object.
// This read action does not name the scans or the resources, which have read values of their own.
inline constexpr Action kReadDataSources{"read-data-sources"};
inline constexpr Action kCreateDataSources{"create-data-sources"};
inline constexpr Action kEditDataSources{"edit-data-sources"};
inline constexpr Action kDeleteDataSources{"delete-data-sources"};
// Scans can be triggered and read, but there is no action for editing or deleting one.
inline constexpr Action kTriggerDataSourceScans{"trigger-data-source-scans"};
inline constexpr Action kReadDataSourceScans{"read-data-source-scans"};
inline constexpr Action kReadDataSourceResources{"read-data-source-resources"};
inline constexpr std::array kAll{
    kReadDataSources,        kCreateDataSources,   kEditDataSources,        kDeleteDataSources,
    kTriggerDataSourceScans, kReadDataSourceScans, kReadDataSourceResources};
}  // namespace secret_scanning_data_sources

namespace secret_scanning_findings {
using Action = tavrel::ActionFor<SecretScanningFindingsSubject>;
// Findings can be read and updated; creating or deleting one has no action value. As in kmip, the
// verb is "update" and not "edit".
inline constexpr Action kReadFindings{"read-findings"};
inline constexpr Action kUpdateFindings{"update-findings"};
inline constexpr std::array kAll{kReadFindings, kUpdateFindings};
}  // namespace secret_scanning_findings

namespace secret_scanning_configs {
using Action = tavrel::ActionFor<SecretScanningConfigsSubject>;
// The same pair of verbs as for findings, on another subject. The constant names differ too, so a
// value taken from the wrong namespace fails by name before the types are compared.
inline constexpr Action kReadConfigs{"read-configs"};
inline constexpr Action kUpdateConfigs{"update-configs"};
inline constexpr std::array kAll{kReadConfigs, kUpdateConfigs};
}  // namespace secret_scanning_configs

namespace secret_event_subscriptions {
using Action = tavrel::ActionFor<SecretEventSubscriptionsSubject>;
// Each kind of event has its own value and none stands for all four. Whether someone may subscribe
// to everything therefore takes four questions, which a loop over kAll can ask.
inline constexpr Action kSubscribeToCreationEvents{"subscribe-to-creation-events"};
inline constexpr Action kSubscribeToDeletionEvents{"subscribe-to-deletion-events"};
inline constexpr Action kSubscribeToUpdateEvents{"subscribe-to-update-events"};
inline constexpr Action kSubscribeToImportMutationEvents{"subscribe-to-import-mutation-events"};
inline constexpr std::array kAll{kSubscribeToCreationEvents, kSubscribeToDeletionEvents,
                                 kSubscribeToUpdateEvents, kSubscribeToImportMutationEvents};
}  // namespace secret_event_subscriptions

namespace app_connections {
using Action = tavrel::ActionFor<AppConnectionsSubject>;
inline constexpr Action kReadAppConnections{"read-app-connections"};
inline constexpr Action kCreateAppConnections{"create-app-connections"};
inline constexpr Action kEditAppConnections{"edit-app-connections"};
inline constexpr Action kDeleteAppConnections{"delete-app-connections"};
// Connecting is apart from reading and editing, so a role can list it alone, or list the others
// without it.
inline constexpr Action kConnectAppConnections{"connect-app-connections"};
// The one text in this namespace that does not contain "app-connections", so in a rule only the
// subject shows what it applies to.
inline constexpr Action kRotateCredentials{"rotate-credentials"};
inline constexpr std::array kAll{kReadAppConnections,   kCreateAppConnections,  kEditAppConnections,
                                 kDeleteAppConnections, kConnectAppConnections, kRotateCredentials};
}  // namespace app_connections

namespace pam_accounts {
using Action = tavrel::ActionFor<PamAccountsSubject>;
// Comes before kRead, so kAll[0] is "access" here. Code that wants the read action has to name
// kRead and not take the first entry.
inline constexpr Action kAccess{"access"};
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr std::array kAll{kAccess, kRead, kCreate, kEdit, kDelete};
}  // namespace pam_accounts

namespace pam_sessions {
using Action = tavrel::ActionFor<PamSessionsSubject>;
// Sessions can only be read, as with audit logs; no value exists for ending or deleting one.
inline constexpr Action kRead{"read"};
inline constexpr std::array kAll{kRead};
}  // namespace pam_sessions

namespace pam_discovery {
using Action = tavrel::ActionFor<PamDiscoverySubject>;
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr Action kEdit{"edit"};
inline constexpr Action kDelete{"delete"};
inline constexpr Action kRunScan{"run-scan"};
inline constexpr std::array kAll{kRead, kCreate, kEdit, kDelete, kRunScan};
}  // namespace pam_discovery

namespace approval_requests {
using Action = tavrel::ActionFor<ApprovalRequestsSubject>;
// Requests can be read and created. Revoking belongs to approval-request-grants, a separate type
// with a "read" of its own.
inline constexpr Action kRead{"read"};
inline constexpr Action kCreate{"create"};
inline constexpr std::array kAll{kRead, kCreate};
}  // namespace approval_requests

namespace approval_request_grants {
using Action = tavrel::ActionFor<ApprovalRequestGrantsSubject>;
inline constexpr Action kRead{"read"};
// Not to be confused with "revoke-auth" in identity, which is another text as well as another
// type.
inline constexpr Action kRevoke{"revoke"};
inline constexpr std::array kAll{kRead, kRevoke};
}  // namespace approval_request_grants

namespace secret_approval_request {
using Action = tavrel::ActionFor<SecretApprovalRequestSubject>;
// Equal in text to approval_requests::kRead but bound to another subject, so the two cannot be
// swapped in spite of the similar names.
inline constexpr Action kRead{"read"};
inline constexpr std::array kAll{kRead};
}  // namespace secret_approval_request

}  // namespace actions

}  // namespace kolvarine::permission::project

#endif  // KOLVARINE_INTERNAL_SERVICES_PERMISSION_PROJECT_ACTIONS_H_
