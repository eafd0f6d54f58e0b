#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_ACTOR_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_ACTOR_H_

// The request's side of an audit event, taken from the caller's Identity.

#include <optional>
#include <string>

#include "internal/libs/identity/identity.h"
#include "internal/services/auditlog/dto.h"

namespace kolvarine::auditlog {

// The actor of `identity`: users, machine identities and service tokens with their
// metadata (ids as canonical UUID text, "permission" left empty); any other actor
// type as its own text without metadata.
Actor buildActor(const identity::Identity& identity);

struct AuditLogInfo {
  Actor actor;
  std::string ipAddress;
  std::string userAgent;
  std::string userAgentType;
};

// The actor, IP address, user agent and user-agent type of the request's identity;
// none without one.
std::optional<AuditLogInfo> BuildAuditLogInfo(const identity::Identity* identity);

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_ACTOR_H_
