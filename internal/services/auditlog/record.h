#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_RECORD_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_RECORD_H_

// One audit record as the handler stores it, and its form on the Redis stream.

#include <chrono>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "internal/libs/uuid/uuid.h"
#include "internal/services/auditlog/dto.h"

namespace kolvarine::auditlog {

struct Record {
  ActorType actor;
  boost::json::value actorMetadata;  // null when the actor has none
  EventType eventType;
  boost::json::value eventMetadata;
  std::string ipAddress;
  std::string userAgent;
  std::string userAgentType;
  uuid::UUID orgId;
  std::string projectId;                   // empty when none
  std::optional<std::string> projectName;  // set when the project gave the organisation
  std::chrono::system_clock::time_point createdAt;
  std::chrono::system_clock::time_point expiresAt;
};

// `t` in RFC 3339 with up to nine fractional digits (trailing zeros dropped) and
// the offset of the local time zone ("Z" when that is UTC).
std::string FormatTime(std::chrono::system_clock::time_point t);

// The stream entry's "data": a JSON object of the record's 13 keys in sorted
// order, with `id`. Metadata that is a list is written as {"data": list}, absent
// metadata as {}.
std::string StreamRecord(const Record& record, const uuid::UUID& id);

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_RECORD_H_
