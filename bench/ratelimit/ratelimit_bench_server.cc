// Serves one fixed 200 JSON answer on two paths through the whole global chain
// and the router: GET /plain as it is, and GET /limited behind the rate-limit
// middleware (project-creation preset, counts in the Redis at the given address,
// client addresses from "X-Real-IP"). Prints "port <n>" once it listens, logs to
// standard error, and shuts down gracefully on SIGINT or SIGTERM.
//
//   ratelimit_bench_server <redis host:port> [port] [io_threads] [handler_threads]
//                          [shared Redis connections]

#include <cstdio>
#include <memory>

#include "bench/http/serve.h"
#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/service.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"

namespace {

void Answer(kolvarine::server::ResponseWriter& w, kolvarine::server::Request&) {
  w.header().Set("Content-Type", "application/json");
  w.Write(R"({"status":"ok"})");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kolvarine;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s <redis host:port> [port] [io_threads] [handler_threads] "
                 "[shared Redis connections]\n",
                 argv[0]);
    return 2;
  }
  sigset_t stop = bench::BlockStopSignals();

  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), logutil::Level::kInfo));
  redis::ClientOptions redis_options;
  redis_options.shared_per_node = static_cast<size_t>(
      bench::IntArg(argc, argv, 5, static_cast<int>(redis_options.shared_per_node)));
  auto client = redis::NewClient(argv[1], redis_options);
  if (!client) {
    std::fprintf(stderr, "%s\n", client.error().Text().c_str());
    return 1;
  }
  auto limits = ratelimit::NewService(
      logger, {.redis = std::move(*client), .enabled = true, .trust_proxy_headers = true});

  server::Router router;
  router.Get("/plain", Answer);
  router.Group([&](server::Router& g) {
    g.Use(limits->Middleware(ratelimit::kProjectCreation));
    g.Get("/limited", Answer);
  });

  server::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = static_cast<uint16_t>(bench::IntArg(argc, argv, 2, 0));
  options.io_threads = bench::IntArg(argc, argv, 3, 2);
  options.handler_threads = bench::IntArg(argc, argv, 4, 32);
  return bench::ServeUntilStopped(
      stop, options, server::Chain(middlewares::Global({}, logger), router.AsHandler()), logger);
}
