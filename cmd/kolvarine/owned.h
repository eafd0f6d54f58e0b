#ifndef KOLVARINE_CMD_KOLVARINE_OWNED_H_
#define KOLVARINE_CMD_KOLVARINE_OWNED_H_

// What the run opened, in opening order. Close releases it in reverse: the
// services' clean-up (key management wipes its keys), the HSM, the task queue,
// the Redis client, then the database, so that nothing is closed while something
// opened later still uses it.

#include <memory>

#include "internal/database/pg/db.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/hsm/service.h"
#include "internal/keystore/keystore.h"
#include "internal/libs/context/context.h"
#include "internal/queue/service.h"
#include "internal/server/api/services.h"

namespace kolvarine::main {

struct Owned {
  std::unique_ptr<pg::DB> db;
  std::shared_ptr<redis::Client> redis;
  std::shared_ptr<keystore::KeyStore> keystore;
  std::shared_ptr<queue::Service> queue;
  std::shared_ptr<hsm::Service> hsm;  // only when an HSM is configured
  std::shared_ptr<api::Services> services;
  api::Cleanup services_cleanup;

  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Close(context::Context::Background()); }

  // Safe to call more than once; each resource is closed the first time only.
  void Close(const context::Context& ctx);
};

}  // namespace kolvarine::main

#endif  // KOLVARINE_CMD_KOLVARINE_OWNED_H_
