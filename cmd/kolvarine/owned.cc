/*
 * Releases what a run opened and clears each pointer afterwards, so the destructor's call finds
 * nothing left after an explicit Close.
 */
#include "cmd/kolvarine/owned.h"

#include "internal/database/redis/open.h"
#include "internal/libs/errutil/defer_err.h"

namespace kolvarine::main {

void Owned::Close(const context::Context& ctx) {
  if (services_cleanup) {
    // Emptied before it is called, because a moved-from function object need not be empty.
    api::Cleanup cleanup = std::move(services_cleanup);
    services_cleanup = nullptr;
    cleanup();
  }
  services.reset();
  if (hsm) {
    errutil::DeferErr(
        ctx, [&] { return hsm->Close(); }, "closing HSM");
    hsm.reset();
  }
  if (queue) {
    errutil::DeferErr(
        ctx, [&] { return queue->Close(); }, "closing queue");
    queue.reset();
  }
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
