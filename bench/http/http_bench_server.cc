// Serves GET /bench with a fixed 200 JSON answer through the whole global chain
// (request id, recoverer, security headers, CORS, timeout, trailing slash, request
// log) and the router. Prints "port <n>" on standard output once it listens, logs
// to standard error, and shuts down gracefully on SIGINT or SIGTERM.
//
//   http_bench_server [port] [io_threads] [handler_threads]

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "internal/libs/logutil/json_handler.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"
#include "internal/server/server.h"

namespace {

using namespace kolvarine;

int Arg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait below sees them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), logutil::Level::kInfo));

  server::Router router;
  router.Get("/bench", [](server::ResponseWriter& w, server::Request&) {
    w.header().Set("Content-Type", "application/json");
    w.Write(R"({"status":"ok"})");
  });

  server::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = static_cast<uint16_t>(Arg(argc, argv, 1, 0));
  options.io_threads = Arg(argc, argv, 2, 2);
  options.handler_threads = Arg(argc, argv, 3, 32);
  auto chain = server::Chain(middlewares::Global({}, logger), router.AsHandler());
  auto srv = server::Server::Listen(options, chain, logger);
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().Text().c_str());
    return 1;
  }
  (*srv)->Start();
  std::printf("port %u\n", static_cast<unsigned>((*srv)->port()));
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  return (*srv)->Shutdown(std::chrono::seconds(30)) ? 0 : 1;
}
