#include "cmd/kolvarine/run.h"

#include <memory>
#include <string_view>

#include "cmd/kolvarine/owned.h"
#include "cmd/kolvarine/signals.h"
#include "cmd/kolvarine/stop_channel.h"
#include "cmd/kolvarine/wait_group.h"
#include "internal/database/pg/from_config.h"
#include "internal/database/redis/open.h"
#include "internal/libs/context/context.h"
#include "internal/server/api/services.h"

namespace kolvarine::main {

namespace {

// A start-up step that failed: its line at ERROR, then the step's error.
errutil::Status Failed(const logutil::Logger& logger, std::string_view message,
                       const errutil::Err& err) {
  logger.Error(message, {{"error", err}});
  return errutil::Fail(err);
}

errutil::Status OpenDatabase(const context::Context& ctx, const config::Config& cfg,
                             const logutil::Logger& logger, Owned& owned) {
  auto db = pg::NewPostgresDBFromConfig(ctx, cfg);
  if (!db) return Failed(logger, "failed to initialize database", db.error());
  owned.db = std::move(*db);
  return {};
}

// The client logs its own failure ("failed to initialize redis").
errutil::Status OpenRedis(const config::Config& cfg, const logutil::Logger& logger, Owned& owned) {
  auto client = redis::Open(cfg, logger);
  if (!client) return errutil::Fail(client.error());
  owned.redis = std::move(*client);
  owned.keystore = std::make_shared<keystore::KeyStore>(owned.redis);
  return {};
}

// This build has no hardware security module service. Running without the
// configured HSM would create a software root key where an HSM one is expected,
// so a configured HSM ends start-up instead.
errutil::Status CheckHsm(const config::Config& cfg, const logutil::Logger& logger) {
  if (!cfg.IsHsmConfigured) return {};
  return Failed(logger, "failed to initialize HSM",
                errutil::Err("HSM support is not part of this build"));
}

errutil::Status WireServices(const context::Context& ctx, const config::Config& cfg,
                             const logutil::Logger& logger, Owned& owned) {
  api::ServiceDeps deps{
      .Logger = logger,
      .Config = std::make_shared<const config::Config>(cfg),
      .DB = owned.db.get(),
      .Redis = owned.redis,
      .Hsm = nullptr,
      .KeyStore = owned.keystore,
      .Queue = nullptr,
  };
  auto wired = api::NewServices(ctx, deps);
  if (!wired) return Failed(logger, "failed to initialize services", wired.error());
  owned.services = std::move(wired->services);
  owned.services_cleanup = std::move(wired->cleanup);
  return {};
}

errutil::Status Open(const context::Context& ctx, const config::Config& cfg,
                     const logutil::Logger& logger, Owned& owned) {
  KV_RETURN_IF_ERROR(OpenDatabase(ctx, cfg, logger, owned));
  KV_RETURN_IF_ERROR(OpenRedis(cfg, logger, owned));
  KV_RETURN_IF_ERROR(CheckHsm(cfg, logger));
  KV_RETURN_IF_ERROR(WireServices(ctx, cfg, logger, owned));
  return {};
}

}  // namespace

errutil::Status Run(const config::Config& cfg, const logutil::Logger& logger) {
  const context::Context ctx = context::Context::Background();
  Owned owned;
  if (auto opened = Open(ctx, cfg, logger, owned); !opened) {
    owned.Close(ctx);
    return opened;
  }

  StopChannel stop;
  SignalWatcher watcher(stop);

  auto [run_ctx, cancel] = context::WithCancel(ctx);
  {
    WaitGroup workers;

    errutil::Err reason = stop.Receive();
    logger.Info("exiting", {{"reason", reason.Text()}});
    cancel();
    workers.Wait();
    logger.Info("server stopped");
  }

  owned.Close(ctx);
  return {};
}

}  // namespace kolvarine::main
