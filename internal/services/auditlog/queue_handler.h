#ifndef KOLVARINE_INTERNAL_SERVICES_AUDITLOG_QUEUE_HANDLER_H_
#define KOLVARINE_INTERNAL_SERVICES_AUDITLOG_QUEUE_HANDLER_H_

// The consuming side of the audit log: the handler of the task "audit:log", run
// by the queue's worker pool (up to 10 tasks at once; it keeps no state between
// tasks). It resolves the event's organisation, then stores the record as a row
// of audit_logs, or, when the analytics store is configured, appends it to the
// Redis stream "audit-log-stream" for the outside consumer.

#include <memory>
#include <optional>
#include <string_view>

#include "internal/config/config.h"
#include "internal/keystore/keystore.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/queue/service.h"
#include "internal/services/auditlog/dto.h"
#include "internal/services/project/project.h"

namespace kolvarine::pg {
class DB;
}

namespace kolvarine::auditlog {

inline constexpr char kAuditLogStream[] = "audit-log-stream";

// What the handler needs of the project service: the organisation and name of
// the event's project.
class projectService {
 public:
  virtual ~projectService() = default;
  // None (and no error) when there is no such project.
  virtual errutil::Result<std::optional<project::Project>> GetByID(const context::Context& ctx,
                                                                   std::string_view id) const = 0;
};

struct HandlerDeps {
  pg::DB* DB = nullptr;  // not owned; outlives the handler
  std::shared_ptr<const projectService> Project;
  std::shared_ptr<const config::Config> Config;
  std::shared_ptr<keystore::KeyStore> KeyStore;
};

class QueueHandler : public std::enable_shared_from_this<QueueHandler> {
 public:
  QueueHandler(const logutil::Logger& logger, HandlerDeps deps);

  // Registers HandleAuditLog for "audit:log"; the queue keeps the handler alive.
  void Register(queue::Service& queue);

  // Stores one event. An error fails the attempt, and the queue's retries apply.
  errutil::Status HandleAuditLog(const context::Context& ctx, const CreateAuditLogDTO& dto) const;

 private:
  logutil::Logger logger_;
  HandlerDeps deps_;
};

std::shared_ptr<QueueHandler> NewQueueHandler(const context::Context& ctx,
                                              const logutil::Logger& logger, HandlerDeps deps);

}  // namespace kolvarine::auditlog

#endif  // KOLVARINE_INTERNAL_SERVICES_AUDITLOG_QUEUE_HANDLER_H_
