/*
 * Checks an event and puts it on the queue, so the caller waits for the enqueuing but not for the
 * storing. Success means only that the task was queued or that generation is switched off.
 */
#include "internal/services/auditlog/service.h"

#include "internal/libs/errutil/error.h"

namespace kolvarine::auditlog {

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "auditlog"}})), deps_(std::move(deps)) {}

errutil::Status Service::CreateAuditLog(const context::Context& ctx,
                                        const CreateAuditLogDTO& dto) const {
  // Comes before the check of the ids, so a disabled log accepts even an incomplete event. Without
  // a Config, generation counts as enabled.
  if (deps_.Config && deps_.Config->DISABLE_AUDIT_LOG_GENERATION) return {};
  if (!dto.projectId && !dto.orgId) {
    return errutil::Fail(errutil::BadRequest("Must specify either projectId or orgId")
                             .WithErrf("CreateAuditLog: both projectId and orgId are nil"));
  }
  auto queued = queue::Enqueue(ctx, deps_.Queue.get(), AuditLogTask(), dto,
                               queue::WithMaxRetry(kAuditLogMaxRetry));
  if (!queued) {
    // The cause is logged here and also wrapped into the returned error, both with the event type.
    const EventType type = dto.event.Type();
    logger_.ErrorContext(ctx, "failed to enqueue audit log",
                         {{"eventType", type}, {"error", queued.error()}});
    return errutil::Fail(errutil::InternalServer("Failed to create audit log")
                             .WithErrf(queued.error(), "CreateAuditLog(eventType={})", type));
  }
  return {};
}

std::shared_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    Deps deps) {
  return std::make_shared<Service>(logger, std::move(deps));
}

}  // namespace kolvarine::auditlog
