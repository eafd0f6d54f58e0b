#ifndef KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SERVICES_H_
#define KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SERVICES_H_

// The secret-manager part of the wiring: the folder, import and environment
// services, and the secret service, which reaches the other two and key management
// through interfaces of its own.

#include <memory>
#include <optional>

#include "internal/libs/context/context.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/api/secretmanager/secret/handler.h"
#include "internal/server/api/services.h"

namespace kolvarine::api {

// All absent when there is no database (or no key management).
SecretManagerServices NewSecretManagerServices(const context::Context& ctx,
                                               const logutil::Logger& logger, pg::DB* db,
                                               std::shared_ptr<kms::Service> kms);

// Project permission resolution behind the secret-read handler's interface: the
// access checks over the caller's ability. None without it.
std::shared_ptr<secretapi::PermissionService> NewSecretPermission(
    std::shared_ptr<permission::Service> permission);

// What the secret-read handler is built from: the secret service and project
// look-up behind the handler's own interfaces, and the caller permission. None
// while any of them is absent.
std::optional<secretapi::HandlerDeps> NewSecretHandlerDeps(const Services& services,
                                                           const logutil::Logger& logger);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_SECRETMANAGER_SERVICES_H_
