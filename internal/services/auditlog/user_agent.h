#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_USER_AGENT_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_USER_AGENT_H_

#include <string_view>

namespace kolvarine::auditlog {

// The kind of client a "User-Agent" names: "cli", "k8-operator" and "terraform"
// for exactly those texts, "web" for anything mentioning Mozilla in any letter
// case, "KolvarineNodeSDK" and "KolvarinePythonSDK" for texts containing those
// names, and "other" for the rest (the empty text included). Never fails; safe
// from any thread.
std::string_view GetUserAgentType(std::string_view user_agent);

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_USER_AGENT_H_
