#include "cmd/kolvarine/owned.h"

#include "internal/database/redis/open.h"

namespace kolvarine::main {

void Owned::Close(const context::Context& ctx) {
  if (services_cleanup) {
    api::Cleanup cleanup = std::move(services_cleanup);
    services_cleanup = nullptr;
    cleanup();
  }
  services.reset();
  keystore.reset();
  if (redis) {
    redis::CloseAtShutdown(ctx, *redis);
    redis.reset();
  }
  if (db) {
    db->Close();
    db.reset();
  }
}

}  // namespace kolvarine::main
