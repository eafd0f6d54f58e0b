#ifndef KOLVARINE_INTERNAL_SERVER_API_AUDITLOG_SERVICES_H_
#define KOLVARINE_INTERNAL_SERVER_API_AUDITLOG_SERVICES_H_

// The audit-log part of the wiring: the audit service, which queues events, and
// its queue handler, which stores them and reaches the project service through an
// interface of its own. The handler is registered with the queue, which keeps it.

#include <memory>

#include "internal/libs/context/context.h"
#include "internal/server/api/services.h"

namespace kolvarine::api {

// Absent without a queue. Without a database (or the key-value store) the handler
// is not registered, and queued events wait in Redis for a process that stores
// them.
std::shared_ptr<auditlog::Service> NewAuditLog(const context::Context& ctx, const ServiceDeps& deps,
                                               std::shared_ptr<project::Service> projects);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_AUDITLOG_SERVICES_H_
