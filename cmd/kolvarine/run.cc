#include "cmd/kolvarine/run.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cmd/kolvarine/owned.h"
#include "cmd/kolvarine/signals.h"
#include "cmd/kolvarine/stop_channel.h"
#include "cmd/kolvarine/wait_group.h"
#include "internal/bootstrap/open_db.h"
#include "internal/database/redis/open.h"
#include "internal/ee/services/hsm/from_config.h"
#include "internal/libs/context/context.h"
#include "internal/server/api/http_handler.h"
#include "internal/server/api/services.h"
#include "internal/server/server.h"

namespace kolvarine::main {

namespace {

// How long the HTTP server may take to finish the requests in flight at shutdown.
constexpr std::chrono::seconds kShutdownGrace{30};
// Queue tasks (audit events) handled at once.
constexpr int kQueueConcurrency = 10;

// A start-up step that failed: its line at ERROR, then the step's error.
errutil::Status Failed(const logutil::Logger& logger, std::string_view message,
                       const errutil::Err& err) {
  logger.Error(message, {{"error", err}});
  return errutil::Fail(err);
}

// Logs its own failure ("failed to initialize database") and, once open, the
// connectivity report.
errutil::Status OpenDatabase(const context::Context& ctx, const config::Config& cfg,
                             const logutil::Logger& logger, Owned& owned) {
  KV_ASSIGN_OR_RETURN(owned.db, bootstrap::OpenDatabase(ctx, cfg, logger));
  return {};
}

// The client logs its own failure ("failed to initialize redis"). The key-value
// store and the task queue share it.
errutil::Status OpenRedis(const context::Context& ctx, const config::Config& cfg,
                          const logutil::Logger& logger, Owned& owned) {
  KV_ASSIGN_OR_RETURN(owned.redis, redis::Open(cfg, logger));
  owned.keystore = std::make_shared<keystore::KeyStore>(owned.redis);
  owned.queue = queue::NewService(ctx, logger, owned.redis);
  return {};
}

// Only with an HSM configured: the service is opened and started here, before
// the wiring hands it to key management. Without one, key management gets none.
errutil::Status OpenHsm(const config::Config& cfg, const logutil::Logger& logger, Owned& owned) {
  if (!cfg.IsHsmConfigured) return {};
  auto hsm = hsm::NewServiceFromConfig(cfg);
  if (!hsm) return Failed(logger, "failed to initialize HSM", hsm.error());
  owned.hsm = std::move(*hsm);
  if (auto started = owned.hsm->StartService(); !started)
    return Failed(logger, "failed to start HSM service", started.error());
  logger.Info("HSM service started");
  return {};
}

errutil::Status WireServices(const context::Context& ctx, const config::Config& cfg,
                             const logutil::Logger& logger, Owned& owned) {
  api::ServiceDeps deps{
      .Logger = logger,
      .Config = std::make_shared<const config::Config>(cfg),
      .DB = owned.db.get(),
      .Redis = owned.redis,
      .Hsm = owned.hsm,
      .KeyStore = owned.keystore,
      .Queue = owned.queue,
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
  KV_RETURN_IF_ERROR(OpenRedis(ctx, cfg, logger, owned));
  KV_RETURN_IF_ERROR(OpenHsm(cfg, logger, owned));
  KV_RETURN_IF_ERROR(WireServices(ctx, cfg, logger, owned));
  return {};
}

server::ServerOptions HTTPOptions(const config::Config& cfg) {
  server::ServerOptions options;
  options.address = cfg.HOST;
  // Validation keeps PORT within 1..65535.
  options.port = static_cast<uint16_t>(cfg.PORT);
  return options;
}

}  // namespace

errutil::Status Run(const config::Config& cfg, const logutil::Logger& logger) {
  const context::Context ctx = context::Context::Background();
  Owned owned;
  if (auto opened = Open(ctx, cfg, logger, owned); !opened) {
    owned.Close(ctx);
    return opened;
  }
  server::Application app = api::NewHTTPApplication(owned.services, cfg, logger);

  StopChannel stop;
  SignalWatcher watcher(stop);

  auto [run_ctx, cancel] = context::WithCancel(ctx);
  std::optional<errutil::Err> listen_failure;
  {
    // Declared before the workers, so it outlives the supervisor that uses it.
    std::unique_ptr<server::Server> http;
    WaitGroup workers;

    // The queue worker: its pool runs until the run is cancelled, whatever the
    // reason, and hands back what it could not finish before Redis is closed.
    workers.Go([run_ctx, queue = owned.queue, &stop, &logger] {
      auto ran = queue->Start(run_ctx, {.Concurrency = kQueueConcurrency});
      if (!ran) {
        logger.Error("queue worker error", {{"error", ran.error()}});
        stop.Send(ran.error());
      }
    });

    // The HTTP supervisor: once the run is cancelled, stop accepting and let the
    // requests in flight finish. Shutdown returns only when no handler runs any
    // more, so nothing below is closed under a running handler. A listener that
    // could not bind is a stop reason like a signal, and the stop runs in the
    // same order.
    auto listening = server::Server::Listen(HTTPOptions(cfg), app, logger);
    if (listening) {
      http = std::move(*listening);
      http->Start();
    } else {
      logger.Error("failed to start HTTP server", {{"error", listening.error()}});
      listen_failure = listening.error();
      stop.Send(listening.error());
    }
    workers.Go([run_ctx, server = http.get(), &logger, addr = cfg.Addr()] {
      run_ctx.Wait();
      if (server != nullptr) {
        server->Shutdown(kShutdownGrace);
      } else {
        logger.Info("shutting down HTTP server", {{"addr", addr}});
      }
    });

    errutil::Err reason = stop.Receive();
    logger.Info("exiting", {{"reason", reason.Text()}});
    cancel();
    workers.Wait();
    logger.Info("server stopped");
  }
  app = {};

  owned.Close(ctx);
  // A listener that never served is a failed start, not an orderly stop.
  if (listen_failure) return errutil::Fail(*listen_failure);
  return {};
}

}  // namespace kolvarine::main
