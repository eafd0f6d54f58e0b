/*
 * Turns audit events into JSON for the queue and reads them back. Writing inserts keys in a fixed
 * sequence, which boost::json objects preserve; reading walks the same shape through small typed
 * readers and stops at the first failure. The event type decides which metadata struct is built,
 * and the actor type which optional is filled. Most members may be missing and then keep their
 * defaults, but an event needs a known type and a metadata object.
 */
#include "internal/services/auditlog/dto.h"

#include <limits>

namespace kolvarine::auditlog {

namespace json = boost::json;
using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// The same five characters whatever the length of the value, so the output does not give that
// length away. It cannot be undone: reading the payload back yields this text as the entry's
// value.
constexpr char kHiddenValue[] = "*****";

// Leaving the key out loses nothing, because ReadText keeps the field's empty default when the
// member is absent.
void PutIfNotEmpty(json::object& o, std::string_view key, const std::string& value) {
  if (!value.empty()) o[key] = value;
}

// Readers of one member each. A missing member (or null) leaves `out` as it is;
// a member of another JSON type fails.
Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(Errorf("{} is not a text", key));
  out = std::string(v->get_string());
  return {};
}

Status ReadInt(const json::object& o, std::string_view key, int64_t& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  // boost::json stores a number as int64, uint64 or double, so both integer kinds are tried. A
  // uint64 of 7 is accepted; 9223372036854775808, one above the int64 maximum, is refused before
  // the cast could change its value, and so is the double 7.0.
  if (v->is_int64()) {
    out = v->get_int64();
  } else if (v->is_uint64() &&
             v->get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v->get_uint64());
  } else {
    return Fail(Errorf("{} is not an integer", key));
  }
  return {};
}

Status ReadBool(const json::object& o, std::string_view key, bool& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_bool()) return Fail(Errorf("{} is not a boolean", key));
  out = v->get_bool();
  return {};
}

// Copies the whole object without looking at its members, so whatever "permission" holds is
// carried through unchanged.
Status ReadObject(const json::object& o, std::string_view key, json::object& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_object()) return Fail(Errorf("{} is not an object", key));
  out = v->get_object();
  return {};
}

// The returned pointer borrows from `v`, which must outlive it. Unlike the member readers above,
// this one treats null as a failure.
Result<const json::object*> AsObject(const json::value& v, std::string_view what) {
  if (!v.is_object()) return Fail(Errorf("{} is not an object", what));
  return &v.get_object();
}

Result<std::shared_ptr<const EventMetadata>> ReadGetSecret(const json::object& o) {
  auto m = std::make_shared<GetSecretEventMetadata>();
  KV_RETURN_IF_ERROR(ReadText(o, "environment", m->environment));
  KV_RETURN_IF_ERROR(ReadText(o, "secretPath", m->secretPath));
  KV_RETURN_IF_ERROR(ReadText(o, "secretId", m->secretId));
  KV_RETURN_IF_ERROR(ReadText(o, "secretKey", m->secretKey));
  KV_RETURN_IF_ERROR(ReadInt(o, "secretVersion", m->secretVersion));
  // A missing, null or empty list all leave the vector empty, and ToJSON then writes no
  // "secretMetadata" key.
  if (const json::value* list = o.if_contains("secretMetadata"); list && !list->is_null()) {
    if (!list->is_array()) return Fail(Err("secretMetadata is not a list"));
    for (const json::value& item : list->get_array()) {
      KV_ASSIGN_OR_RETURN(const json::object* e, AsObject(item, "secretMetadata entry"));
      // A fresh entry for each item, so a member missing here falls back to its default and not to
      // the previous item's value.
      SecretMetadataEntry entry;
      KV_RETURN_IF_ERROR(ReadText(*e, "key", entry.key));
      KV_RETURN_IF_ERROR(ReadText(*e, "value", entry.value));
      KV_RETURN_IF_ERROR(ReadBool(*e, "isEncrypted", entry.isEncrypted));
      m->secretMetadata.push_back(std::move(entry));
    }
  }
  return m;
}

Result<std::shared_ptr<const EventMetadata>> ReadGetSecrets(const json::object& o) {
  auto m = std::make_shared<GetSecretsEventMetadata>();
  KV_RETURN_IF_ERROR(ReadText(o, "environment", m->environment));
  KV_RETURN_IF_ERROR(ReadText(o, "secretPath", m->secretPath));
  KV_RETURN_IF_ERROR(ReadInt(o, "numberOfSecrets", m->numberOfSecrets));
  return m;
}

// The type first, the metadata kept raw until the type says what it holds.
Result<Event> ReadEvent(const json::value& v) {
  KV_ASSIGN_OR_RETURN(const json::object* o, AsObject(v, "event"));
  std::string type;
  KV_RETURN_IF_ERROR(ReadText(*o, "type", type));
  const json::value* metadata = o->if_contains("metadata");
  // Checked before the metadata, so an unknown type is reported even when the metadata is missing
  // too. A missing type is still the empty string at this point and fails here as well, with
  // nothing after the colon.
  if (type != kEventGetSecret && type != kEventGetSecrets) {
    return Fail(Errorf("unknown event type: {}", type));
  }
  // Covers an absent member. An explicit null gets past this line and fails in AsObject as "event
  // metadata is not an object".
  if (metadata == nullptr) return Fail(Err("event metadata is missing"));
  KV_ASSIGN_OR_RETURN(const json::object* m, AsObject(*metadata, "event metadata"));
  Event event;
  if (type == kEventGetSecret) {
    KV_ASSIGN_OR_RETURN(event.metadata, ReadGetSecret(*m));
  } else {
    KV_ASSIGN_OR_RETURN(event.metadata, ReadGetSecrets(*m));
  }
  return event;
}

// Accepts any actor type. Metadata is parsed for the three known types; for another type, such as
// "platform", it is not looked at and the actor carries its type alone.
Result<Actor> ReadActor(const json::value& v) {
  KV_ASSIGN_OR_RETURN(const json::object* o, AsObject(v, "actor"));
  Actor actor;
  KV_RETURN_IF_ERROR(ReadText(*o, "type", actor.type));
  const json::value* metadata = o->if_contains("metadata");
  // A known type without metadata is valid too: the optional stays unset, and MetadataJSON later
  // gives null.
  if (metadata == nullptr || metadata->is_null()) return actor;
  if (actor.type == kActorUser) {
    KV_ASSIGN_OR_RETURN(const json::object* m, AsObject(*metadata, "actor metadata"));
    UserActorMetadata user;
    KV_RETURN_IF_ERROR(ReadText(*m, "userId", user.userId));
    KV_RETURN_IF_ERROR(ReadText(*m, "email", user.email));
    KV_RETURN_IF_ERROR(ReadText(*m, "username", user.username));
    KV_RETURN_IF_ERROR(ReadText(*m, "authMethod", user.authMethod));
    KV_RETURN_IF_ERROR(ReadObject(*m, "permission", user.permission));
    actor.user = std::move(user);
  } else if (actor.type == kActorIdentity) {
    KV_ASSIGN_OR_RETURN(const json::object* m, AsObject(*metadata, "actor metadata"));
    IdentityActorMetadata identity;
    KV_RETURN_IF_ERROR(ReadText(*m, "identityId", identity.identityId));
    KV_RETURN_IF_ERROR(ReadText(*m, "name", identity.name));
    KV_RETURN_IF_ERROR(ReadText(*m, "authMethod", identity.authMethod));
    KV_RETURN_IF_ERROR(ReadObject(*m, "permission", identity.permission));
    actor.identity = std::move(identity);
  } else if (actor.type == kActorService) {
    KV_ASSIGN_OR_RETURN(const json::object* m, AsObject(*metadata, "actor metadata"));
    ServiceActorMetadata service;
    KV_RETURN_IF_ERROR(ReadText(*m, "serviceId", service.serviceId));
    KV_RETURN_IF_ERROR(ReadText(*m, "name", service.name));
    actor.service = std::move(service);
  }
  return actor;
}

}  // namespace

json::value GetSecretEventMetadata::ToJSON() const {
  json::object o;
  // These five are written even when empty or 0, unlike the list below: a default-built event
  // still gives "secretVersion":0.
  o["environment"] = environment;
  o["secretPath"] = secretPath;
  o["secretId"] = secretId;
  o["secretKey"] = secretKey;
  o["secretVersion"] = secretVersion;
  if (!secretMetadata.empty()) {
    json::array list;
    for (const auto& e : secretMetadata) {
      list.push_back(json::object{{"key", e.key},
                                  {"value", e.isEncrypted ? kHiddenValue : e.value},
                                  {"isEncrypted", e.isEncrypted}});
    }
    o["secretMetadata"] = std::move(list);
  }
  return o;
}

json::value GetSecretsEventMetadata::ToJSON() const {
  return json::object{{"environment", environment},
                      {"secretPath", secretPath},
                      {"numberOfSecrets", numberOfSecrets}};
}

// Both the type and the matching optional must be there. Type "user" with `user` unset gives null,
// and so does type "service" with just `user` filled.
json::value Actor::MetadataJSON() const {
  if (type == kActorUser && user) {
    json::object o;
    o["userId"] = user->userId;
    PutIfNotEmpty(o, "email", user->email);
    o["username"] = user->username;
    PutIfNotEmpty(o, "authMethod", user->authMethod);
    if (!user->permission.empty()) o["permission"] = user->permission;
    return o;
  }
  if (type == kActorIdentity && identity) {
    json::object o;
    o["identityId"] = identity->identityId;
    o["name"] = identity->name;
    PutIfNotEmpty(o, "authMethod", identity->authMethod);
    if (!identity->permission.empty()) o["permission"] = identity->permission;
    return o;
  }
  if (type == kActorService && service) {
    return json::object{{"serviceId", service->serviceId}, {"name", service->name}};
  }
  return nullptr;
}

json::value CreateAuditLogDTO::ToJSON() const {
  json::object o;
  // An event without metadata is written with type "" and null metadata, a payload that FromJSON
  // refuses as an unknown event type.
  o["event"] = json::object{{"type", event.Type()},
                            {"metadata", event.metadata ? event.metadata->ToJSON() : nullptr}};
  o["actor"] = json::object{{"type", actor.type}, {"metadata", actor.MetadataJSON()}};
  if (orgId) o["orgId"] = orgId->String();
  if (projectId) o["projectId"] = *projectId;
  PutIfNotEmpty(o, "ipAddress", ipAddress);
  PutIfNotEmpty(o, "userAgent", userAgent);
  PutIfNotEmpty(o, "userAgentType", userAgentType);
  return o;
}

Result<CreateAuditLogDTO> CreateAuditLogDTO::FromJSON(const json::value& v) {
  KV_ASSIGN_OR_RETURN(const json::object* o, AsObject(v, "payload"));
  CreateAuditLogDTO dto;
  const json::value* event = o->if_contains("event");
  // A missing event is read as an empty object, so it fails with "unknown event type: " and needs
  // no message of its own. The temporary may die after this statement, since the Event returned
  // owns copies of what was read.
  KV_ASSIGN_OR_RETURN(dto.event, ReadEvent(event ? *event : json::value(json::object())));
  if (const json::value* actor = o->if_contains("actor"); actor && !actor->is_null()) {
    KV_ASSIGN_OR_RETURN(dto.actor, ReadActor(*actor));
  }
  std::string org;
  KV_RETURN_IF_ERROR(ReadText(*o, "orgId", org));
  // An empty orgId counts as absent; any other text has to parse as a UUID.
  if (!org.empty()) {
    dto.orgId = uuid::UUID::Parse(org);
    if (!dto.orgId) return Fail(Errorf("orgId is not a UUID: \"{}\"", org));
  }
  // Read by hand because ReadText cannot tell an absent member from an empty one. Here an absent
  // or null projectId stays unset, while "" becomes a set but empty text, the way ToJSON writes
  // it.
  if (const json::value* project = o->if_contains("projectId"); project && !project->is_null()) {
    if (!project->is_string()) return Fail(Err("projectId is not a text"));
    dto.projectId = std::string(project->get_string());
  }
  KV_RETURN_IF_ERROR(ReadText(*o, "ipAddress", dto.ipAddress));
  KV_RETURN_IF_ERROR(ReadText(*o, "userAgent", dto.userAgent));
  KV_RETURN_IF_ERROR(ReadText(*o, "userAgentType", dto.userAgentType));
  return dto;
}

}  // namespace kolvarine::auditlog
