#ifndef KOLVARINE_BENCH_HTTP_SERVE_H_
#define KOLVARINE_BENCH_HTTP_SERVE_H_

// What every bench server's main does around its routes:
//
//   sigset_t stop = bench::BlockStopSignals();   // first, before any thread starts
//   ... build the router ...
//   return bench::ServeUntilStopped(stop, options, chain, logger);

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "internal/libs/logutil/logger.h"
#include "internal/server/server.h"

namespace kolvarine::bench {

// Blocks SIGINT and SIGTERM in this thread and every thread it starts later, so
// that only ServeUntilStopped sees them.
inline sigset_t BlockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  return stop;
}

// The integer argument `i`, or `fallback` when absent.
inline int IntArg(int argc, char** argv, int i, int fallback) {
  return argc > i ? std::atoi(argv[i]) : fallback;
}

// Listens, prints "port <n>" on standard output, serves until SIGINT or SIGTERM
// and shuts down gracefully; the exit status of main.
inline int ServeUntilStopped(const sigset_t& stop, const server::ServerOptions& options,
                             server::Application app, const logutil::Logger& logger) {
  auto srv = server::Server::Listen(options, std::move(app), logger);
  if (!srv) {
    std::fprintf(stderr, "%s\n", srv.error().Text().c_str());
    return 1;
  }
  (*srv)->Start();
  std::printf("port %u\n", static_cast<unsigned>((*srv)->port()));
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  return (*srv)->Shutdown(std::chrono::seconds(30)) ? 0 : 1;
}

// Every request on the handler pool.
inline int ServeUntilStopped(const sigset_t& stop, const server::ServerOptions& options,
                             server::Handler chain, const logutil::Logger& logger) {
  return ServeUntilStopped(stop, options, server::Application{std::move(chain), nullptr, nullptr},
                           logger);
}

}  // namespace kolvarine::bench

#endif  // KOLVARINE_BENCH_HTTP_SERVE_H_
