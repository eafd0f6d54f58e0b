// Serves GET /bench with a fixed 200 JSON answer through the whole global chain
// (request id, recoverer, security headers, CORS, timeout, trailing slash, request
// log) and the router. Prints "port <n>" on standard output once it listens, logs
// to standard error, and shuts down gracefully on SIGINT or SIGTERM.
//
//   http_bench_server [port] [io_threads] [handler_threads]

#include <cstdio>
#include <memory>

#include "bench/http/serve.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"

int main(int argc, char** argv) {
  using namespace kolvarine;
  sigset_t stop = bench::BlockStopSignals();

  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), logutil::Level::kInfo));

  server::Router router;
  router.Get("/bench", [](server::ResponseWriter& w, server::Request&) {
    w.header().Set("Content-Type", "application/json");
    w.Write(R"({"status":"ok"})");
  });

  server::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = static_cast<uint16_t>(bench::IntArg(argc, argv, 1, 0));
  options.io_threads = bench::IntArg(argc, argv, 2, 2);
  options.handler_threads = bench::IntArg(argc, argv, 3, 32);
  return bench::ServeUntilStopped(
      stop, options, server::Chain(middlewares::Global({}, logger), router.AsHandler()), logger);
}
