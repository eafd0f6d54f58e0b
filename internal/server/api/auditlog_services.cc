/*
 * Builds the audit service over the queue and, when the dependencies for storing events are
 * present, registers on that same queue the handler that consumes them, with project lookups
 * passed through a small adapter.
 */
#include "internal/server/api/auditlog_services.h"

#include <utility>

#include "internal/services/auditlog/queue_handler.h"
#include "internal/services/auditlog/service.h"

namespace kolvarine::api {
namespace {

class ProjectProvider final : public auditlog::projectService {
 public:
  explicit ProjectProvider(std::shared_ptr<project::Service> s) : s_(std::move(s)) {}
  errutil::Result<std::optional<project::Project>> GetByID(const context::Context& ctx,
                                                           std::string_view id) const override {
    return s_->GetByID(ctx, id);
  }

 private:
  std::shared_ptr<project::Service> s_;
};

}  // namespace

std::shared_ptr<auditlog::Service> NewAuditLog(const context::Context& ctx, const ServiceDeps& deps,
                                               std::shared_ptr<project::Service> projects) {
  if (deps.Queue == nullptr) return nullptr;
  auto service =
      auditlog::NewService(ctx, deps.Logger, {.Queue = deps.Queue, .Config = deps.Config});
  // A missing project service or configuration leaves the handler out as well. The service
  // returned below is the same either way, so such a process can still queue events.
  if (deps.DB != nullptr && projects != nullptr && deps.Config != nullptr &&
      deps.KeyStore != nullptr) {
    auto handler = auditlog::NewQueueHandler(
        ctx, deps.Logger,
        {.DB = deps.DB,
         .Project = std::make_shared<ProjectProvider>(std::move(projects)),
         .Config = deps.Config,
         .KeyStore = deps.KeyStore});
    handler->Register(*deps.Queue);
  }
  return service;
}

}  // namespace kolvarine::api
