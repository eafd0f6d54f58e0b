#ifndef KOLVARINE_INTERNAL_SERVER_API_SERVICES_H_
#define KOLVARINE_INTERNAL_SERVER_API_SERVICES_H_

// The service wiring: every service is built once, here, from the handles that
// start-up opened, and handed what it needs by constructor. There is no registry;
// a service whose package is not part of the build yet is simply absent, and the
// routes that need it are not registered.

#include <functional>
#include <memory>

#include "internal/config/config.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::pg {
class DB;
}
namespace kolvarine::redis {
class Client;
}
namespace kolvarine::keystore {
class KeyStore;
}
namespace kolvarine::queue {
class Service;
}
namespace kolvarine::kms {
class HsmService;
class Service;
}  // namespace kolvarine::kms
namespace kolvarine::project {
class Service;
}
namespace kolvarine::auditlog {
class Service;
}
namespace kolvarine::secretfolder {
class Service;
}
namespace kolvarine::secretimport {
class Service;
}
namespace kolvarine::environment {
class Service;
}
namespace kolvarine::secret {
class Service;
}
namespace kolvarine::apiauth {
class ApiAuthenticator;
}
namespace kolvarine::secretapi {
class PermissionService;
}
namespace kolvarine::ratelimit {
class Service;
}

namespace kolvarine::permission {
class Service;
}
namespace kolvarine::assumeprivilege {
class Service;
}

namespace kolvarine::api {

// What start-up hands the wiring. Start-up owns every handle and closes them after
// the services' clean-up has run; the services only borrow them.
struct ServiceDeps {
  logutil::Logger Logger;
  std::shared_ptr<const config::Config> Config;
  pg::DB* DB = nullptr;
  std::shared_ptr<redis::Client> Redis;
  // Absent when no hardware security module is configured.
  std::shared_ptr<kms::HsmService> Hsm;
  std::shared_ptr<keystore::KeyStore> KeyStore;
  std::shared_ptr<queue::Service> Queue;
};

struct PlatformServices {
  // Key management, started (its root key loaded or created). Absent only when the
  // wiring is given no database, as in tests of the routes alone.
  std::shared_ptr<kms::Service> KMS;
  // Project look-up; absent without a database, like key management.
  std::shared_ptr<project::Service> Project;
  // Authenticates the route groups. Absent, like KMS, without a database (or
  // without the key-value store); the authenticated routes are then not served.
  std::shared_ptr<apiauth::ApiAuthenticator> ApiAuthenticator;
  // Queues audit events; absent without a queue.
  std::shared_ptr<auditlog::Service> AuditLog;
  // The limiter of the authenticated route groups, counting in Redis. Off (its
  // middleware passes requests through) unless RATE_LIMIT_ENABLED is set in
  // production; absent only when the wiring is given no configuration.
  std::shared_ptr<ratelimit::Service> RateLimit;
  // Project permission resolution; absent without a database too.
  std::shared_ptr<permission::Service> Permission;
  // Assumed project privileges over permission resolution; the authenticator
  // verifies users' cookies with it.
  std::shared_ptr<assumeprivilege::Service> AssumePrivilege;
};

// Absent without a database, like key management.
struct SecretManagerServices {
  std::shared_ptr<secretfolder::Service> SecretFolder;
  std::shared_ptr<secretimport::Service> SecretImport;
  std::shared_ptr<environment::Service> Environment;
  std::shared_ptr<secret::Service> Secret;
  // The caller's project permission as the secret-read routes ask it. Absent
  // while project permission resolution is not wired: the routes are then not
  // mounted.
  std::shared_ptr<secretapi::PermissionService> SecretPermission;
};

struct Services {
  PlatformServices Platform;
  SecretManagerServices SecretManager;
};

// Closes what the services hold (key management wipes its keys, the rate
// limiter ends its Redis reconnect loop). Call it once, after the last request
// has been served and before the Redis client is closed.
using Cleanup = std::function<void()>;

struct Wired {
  std::shared_ptr<Services> services;
  Cleanup cleanup;
};

// Platform services, then secret-manager services. Fails with
// "platform services: <cause>" when a platform service cannot be built or started
// ("external kms: <cause>", "kms: <cause>", "kms start: <cause>"); what was built
// is closed again then.
errutil::Result<Wired> NewServices(const context::Context& ctx, const ServiceDeps& deps);

}  // namespace kolvarine::api

#endif  // KOLVARINE_INTERNAL_SERVER_API_SERVICES_H_
