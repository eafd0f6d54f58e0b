/*
 * Copies the caller's identity into the actor and request details of an audit event.
 * BuildAuditLogInfo deals with a missing identity and leaves the choice of metadata to buildActor,
 * which fills at most one of the three optional blocks.
 */
#include "internal/services/auditlog/actor.h"

namespace kolvarine::auditlog {

Actor buildActor(const identity::Identity& id) {
  // Set before the branches, so a type matching none of them, such as "scim", still keeps its
  // text.
  Actor actor{.type = id.Actor};
  if (id.Actor == kActorUser) {
    actor.user = UserActorMetadata{.userId = id.ActorID.String(),
                                   .email = id.Email,
                                   .username = id.Username,
                                   .authMethod = id.AuthMethod};
  } else if (id.Actor == kActorIdentity) {
    actor.identity = IdentityActorMetadata{
        .identityId = id.ActorID.String(), .name = id.Name, .authMethod = id.AuthMethod};
  } else if (id.Actor == kActorService) {
    actor.service = ServiceActorMetadata{.serviceId = id.ActorID.String(), .name = id.Name};
  }
  return actor;
}

std::optional<AuditLogInfo> BuildAuditLogInfo(const identity::Identity* id) {
  if (id == nullptr) return std::nullopt;
  return AuditLogInfo{.actor = buildActor(*id),
                      .ipAddress = id->IPAddress,
                      .userAgent = id->UserAgent,
                      .userAgentType = id->UserAgentType};
}

}  // namespace kolvarine::auditlog
