#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_DTO_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_DTO_H_

// The audit event as it travels from a request handler to the queue worker: the
// payload of the task "audit:log". Its JSON keys are written in a fixed order
// (below, as in the records) and read back by the worker; records are plain values,
// safe to copy between threads.
//
//   {"event":{"type":"get-secret","metadata":{...}},
//    "actor":{"type":"user","metadata":{...}},
//    "orgId":"...","projectId":"...","ipAddress":"...","userAgent":"...",
//    "userAgentType":"..."}

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::auditlog {

using EventType = std::string;
inline constexpr char kEventGetSecret[] = "get-secret";
inline constexpr char kEventGetSecrets[] = "get-secrets";

// What happened, beyond its type.
class EventMetadata {
 public:
  virtual ~EventMetadata() = default;
  virtual EventType Type() const = 0;
  virtual boost::json::value ToJSON() const = 0;
};

struct SecretMetadataEntry {
  std::string key{};
  std::string value{};
  bool isEncrypted = false;
};

// "environment", "secretPath", "secretId", "secretKey", "secretVersion" and, when
// there are any, "secretMetadata". An encrypted entry's value is written as
// "*****", so it never reaches the queue.
struct GetSecretEventMetadata final : EventMetadata {
  std::string environment{};
  std::string secretPath{};
  std::string secretId{};
  std::string secretKey{};
  int64_t secretVersion = 0;
  std::vector<SecretMetadataEntry> secretMetadata{};

  EventType Type() const override { return kEventGetSecret; }
  boost::json::value ToJSON() const override;
};

// "environment", "secretPath", "numberOfSecrets".
struct GetSecretsEventMetadata final : EventMetadata {
  std::string environment{};
  std::string secretPath{};
  int64_t numberOfSecrets = 0;

  EventType Type() const override { return kEventGetSecrets; }
  boost::json::value ToJSON() const override;
};

// {"type": ..., "metadata": ...}. The type is the metadata's.
struct Event {
  std::shared_ptr<const EventMetadata> metadata{};

  EventType Type() const { return metadata ? metadata->Type() : EventType(); }
};

using ActorType = std::string;
inline constexpr char kActorUser[] = "user";
inline constexpr char kActorIdentity[] = "identity";
inline constexpr char kActorService[] = "service";

// "userId", "email" (when not empty), "username", "authMethod" and "permission"
// (each when not empty).
struct UserActorMetadata {
  std::string userId{};
  std::string email{};
  std::string username{};
  std::string authMethod{};
  boost::json::object permission{};
};

// "identityId", "name", "authMethod" and "permission" (each when not empty).
struct IdentityActorMetadata {
  std::string identityId{};
  std::string name{};
  std::string authMethod{};
  boost::json::object permission{};
};

// "serviceId", "name".
struct ServiceActorMetadata {
  std::string serviceId{};
  std::string name{};
};

// {"type": ..., "metadata": ... or null}. The metadata matching `type` is the one
// written; an actor of any other type has none.
struct Actor {
  ActorType type{};
  std::optional<UserActorMetadata> user{};
  std::optional<IdentityActorMetadata> identity{};
  std::optional<ServiceActorMetadata> service{};

  // The metadata as JSON: null when the actor has none.
  boost::json::value MetadataJSON() const;
};

struct CreateAuditLogDTO {
  Event event;
  Actor actor;
  std::optional<uuid::UUID> orgId{};
  std::optional<std::string> projectId{};
  std::string ipAddress{};
  std::string userAgent{};
  std::string userAgentType{};

  boost::json::value ToJSON() const;
  // Fails with the first problem found, such as "unknown event type: <type>".
  static errutil::Result<CreateAuditLogDTO> FromJSON(const boost::json::value& json);
};

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_DTO_H_
