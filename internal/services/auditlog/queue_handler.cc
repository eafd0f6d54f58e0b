/*
 * Takes audit log tasks from the queue and stores each as a record. HandleAuditLog first settles
 * which organisation owns the event, then applies the retention period, fills a Record and sends
 * it to one destination: the Redis stream when ClickHouse logging is enabled and configured,
 * otherwise the audit_logs table. Ownership comes before retention, so a task whose organisation
 * cannot be resolved fails even when nothing would be kept.
 */
#include "internal/services/auditlog/queue_handler.h"

#include "internal/database/pg/db.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/auditlog/record.h"
#include "internal/services/auditlog/service.h"

namespace kolvarine::auditlog {

using errutil::Err;
using errutil::Fail;
using errutil::Status;

namespace {

// The mixed-case columns are quoted because PostgreSQL folds unquoted names to lower case. The @
// names must match the parameter keys passed in HandleAuditLog, including their own spelling, such
// as @orgID for "orgId".
constexpr char kInsertSQL[] = R"sql(
INSERT INTO audit_logs (
  id, actor, "actorMetadata", "ipAddress", "eventType", "eventMetadata", "userAgent",
  "userAgentType", "expiresAt", "createdAt", "updatedAt", "orgId", "projectId", "projectName"
) VALUES (
  @id, @actor, @actorMetadata, @ipAddress, @eventType, @eventMetadata, @userAgent,
  @userAgentType, @expiresAt, @createdAt, @updatedAt, @orgID, @projectID, @projectName
))sql";

// Lets optional columns hold NULL where the payload had no text, instead of an empty string.
pg::Param TextOrNull(const std::string& text) {
  if (text.empty()) return nullptr;
  return text;
}

}  // namespace

QueueHandler::QueueHandler(const logutil::Logger& logger, HandlerDeps deps)
    : logger_(logger.With({{"queue_handler", "auditlog"}})), deps_(std::move(deps)) {}

void QueueHandler::Register(queue::Service& queue) {
  // The callback keeps a shared pointer to the handler, so the handler lives as long as the
  // callback does. shared_from_this requires that a shared_ptr already owns the object, as one
  // from NewQueueHandler does.
  queue::RegisterHandler<CreateAuditLogDTO>(
      queue, AuditLogTask(),
      [self = shared_from_this()](const context::Context& ctx, const CreateAuditLogDTO& dto) {
        return self->HandleAuditLog(ctx, dto);
      });
}

Status QueueHandler::HandleAuditLog(const context::Context& ctx,
                                    const CreateAuditLogDTO& dto) const {
  // A projectId that is set but empty counts as none, both in this check and when the record is
  // filled.
  const bool has_project = dto.projectId && !dto.projectId->empty();
  if (!dto.orgId && !has_project) {
    logger_.ErrorContext(ctx, "audit log task missing orgId and projectId");
    return Fail(Err("missing orgId and projectId"));
  }

  Record r;
  if (dto.orgId) {
    r.orgId = *dto.orgId;
  } else {
    // The check above guarantees a projectId here. Without a Project dependency the lookup counts
    // as having found nothing and ends in "could not resolve orgId".
    auto found = deps_.Project ? deps_.Project->GetByID(ctx, *dto.projectId)
                               : errutil::Result<std::optional<project::Project>>(std::nullopt);
    // Two levels to unpack: the Result says whether the lookup worked, the optional inside it
    // whether the project exists.
    if (!found) {
      logger_.ErrorContext(ctx, "failed to find project for audit log",
                           {{"projectId", *dto.projectId}, {"error", found.error()}});
      return Fail(errutil::Wrap(found.error(), "finding project"));
    }
    if (!*found) {
      logger_.ErrorContext(ctx, "could not resolve orgId for audit log");
      return Fail(Err("could not resolve orgId"));
    }
    r.orgId = (*found)->OrgID;
    r.projectName = (*found)->Name;
  }

  // A missing Config counts as 0 days and returns below, which is why `cfg` can be dereferenced
  // further down without a null check.
  const int64_t days = deps_.Config ? deps_.Config->AUDIT_LOG_RETENTION_DAYS : 0;
  if (days <= 0) return {};  // a retention of 0 days keeps nothing
  r.createdAt = std::chrono::system_clock::now();
  // With 30 days the record expires 720 hours after createdAt.
  r.expiresAt = r.createdAt + std::chrono::hours(24) * days;

  r.actor = dto.actor.type;
  r.actorMetadata = dto.actor.MetadataJSON();
  r.eventType = dto.event.Type();
  r.eventMetadata = dto.event.metadata ? dto.event.metadata->ToJSON() : nullptr;
  r.ipAddress = dto.ipAddress;
  r.userAgent = dto.userAgent;
  r.userAgentType = dto.userAgentType;
  if (has_project) r.projectId = *dto.projectId;

  const config::Config* cfg = deps_.Config.get();
  // This branch returns before DISABLE_AUDIT_LOG_STORAGE is read, so that switch affects the table
  // and not the stream.
  if (cfg->CLICKHOUSE_AUDIT_LOG_ENABLED && cfg->IsClickHouseConfigured) {
    auto id = uuid::UUID::NewV7();
    if (!id) return Fail(Err("generating uuidv7: the random source failed"));
    // The "*" lets Redis assign the entry's own id; the record's UUID travels inside "data".
    auto pushed =
        deps_.KeyStore->StreamAdd(ctx, kAuditLogStream, "*", {{"data", StreamRecord(r, *id)}});
    if (!pushed) {
      logger_.ErrorContext(ctx, "failed to push audit log to Redis stream",
                           {{"eventType", r.eventType}, {"error", pushed.error()}});
      return Fail(errutil::Wrap(pushed.error(), "pushing to redis stream"));
    }
    return {};
  }

  if (cfg->DISABLE_AUDIT_LOG_STORAGE) return {};
  auto id = uuid::UUID::TryNewRandom();
  if (!id) return Fail(Err("generating the audit log id: the random source failed"));
  // Formatted once and used for both createdAt and updatedAt, so a new row has the two equal.
  const std::string created = FormatTime(r.createdAt);
  auto inserted = deps_.DB->Primary().Exec(ctx, kInsertSQL,
                                           {{"id", *id},
                                            {"actor", r.actor},
                                            {"actorMetadata", jsonenc::Encode(r.actorMetadata)},
                                            {"ipAddress", TextOrNull(r.ipAddress)},
                                            {"eventType", r.eventType},
                                            {"eventMetadata", jsonenc::Encode(r.eventMetadata)},
                                            {"userAgent", TextOrNull(r.userAgent)},
                                            {"userAgentType", TextOrNull(r.userAgentType)},
                                            {"expiresAt", FormatTime(r.expiresAt)},
                                            {"createdAt", created},
                                            {"updatedAt", created},
                                            {"orgID", r.orgId},
                                            {"projectID", TextOrNull(r.projectId)},
                                            {"projectName", r.projectName}});
  if (!inserted) {
    logger_.ErrorContext(ctx, "failed to insert audit log",
                         {{"eventType", r.eventType}, {"error", inserted.error()}});
    return Fail(errutil::Wrap(inserted.error(), "inserting audit log"));
  }
  return {};
}

std::shared_ptr<QueueHandler> NewQueueHandler(const context::Context&,
                                              const logutil::Logger& logger, HandlerDeps deps) {
  return std::make_shared<QueueHandler>(logger, std::move(deps));
}

}  // namespace kolvarine::auditlog
