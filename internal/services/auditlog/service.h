#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_SERVICE_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_SERVICE_H_

// The producing side of the audit log: request handlers hand an event to
// CreateAuditLog, which queues it as the task "audit:log" (3 retries) for the
// queue worker (queue_handler.h). Safe to call from any thread.
//
//   auto audit = auditlog::NewService(ctx, logger, {.Queue = queue, .Config = cfg});
//   KV_RETURN_IF_ERROR(audit->CreateAuditLog(ctx, dto));

#include <memory>

#include "internal/config/config.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/queue/task.h"
#include "internal/services/auditlog/dto.h"

namespace kolvarine::auditlog {

inline constexpr char kAuditLogTaskName[] = "audit:log";
inline constexpr int kAuditLogMaxRetry = 3;

inline queue::Task<CreateAuditLogDTO> AuditLogTask() { return {kAuditLogTaskName}; }

struct Deps {
  std::shared_ptr<queue::Service> Queue;
  std::shared_ptr<const config::Config> Config;
};

class Service {
 public:
  Service(const logutil::Logger& logger, Deps deps);

  // Queues the event. Nothing is queued, and nothing fails, while
  // DISABLE_AUDIT_LOG_GENERATION is set. Failures are application errors: 400
  // "BadRequest" for an event without project and organisation, 500
  // "InternalServerError" when the task cannot be queued.
  errutil::Status CreateAuditLog(const context::Context& ctx, const CreateAuditLogDTO& dto) const;

 private:
  logutil::Logger logger_;
  Deps deps_;
};

std::shared_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    Deps deps);

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_SERVICE_H_
