// Serves, through the whole global chain (request id, recoverer, security headers,
// CORS, timeout, trailing slash, request log) and the router:
//   GET /bench            a fixed 200 JSON answer, on the I/O thread;
//   GET /select1/pooled   "SELECT 1" on a pooled PostgreSQL connection, on the
//                         handler pool (KV_TEST_PG_URL; absent without it);
//   GET /select1/inline   the same handler run on the I/O thread, to measure what
//                         the hand-off to the pool costs (a real route doing I/O
//                         must never be declared so).
// Prints "port <n>" on standard output once it listens, logs to standard error,
// and shuts down gracefully on SIGINT or SIGTERM.
//
//   http_bench_server [port] [io_threads (0: one per core)] [handler_threads]

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/http/serve.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/server/middlewares/middlewares.h"
#include "internal/server/router.h"

namespace {

using namespace kolvarine;

// The pool of the /select1 routes, or null without a database.
std::shared_ptr<pg::Pool> OpenPool(int conns) {
  const char* url = std::getenv("KV_TEST_PG_URL");
  if (url == nullptr || *url == '\0') return nullptr;
  pg::Settings settings;
  auto options = pg::BuildPoolOptions(url, "", settings);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().Text().c_str());
    std::exit(1);
  }
  options->max_conns = conns;
  return std::make_shared<pg::Pool>(std::move(*options));
}

server::Handler SelectOne(std::shared_ptr<pg::Pool> pool) {
  return [pool](server::ResponseWriter& w, server::Request& r) {
    auto rows = pool->Query(r.ctx, "SELECT 1");
    w.header().Set("Content-Type", "application/json");
    if (!rows) {
      w.WriteHeader(500);
      return;
    }
    w.Write(R"({"one":1})");
  };
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stop = bench::BlockStopSignals();

  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), logutil::Level::kInfo));

  server::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = static_cast<uint16_t>(bench::IntArg(argc, argv, 1, 0));
  if (int io = bench::IntArg(argc, argv, 2, 0); io > 0) options.io_threads = io;
  options.handler_threads = bench::IntArg(argc, argv, 3, options.handler_threads);

  auto router = std::make_shared<server::Router>();
  router->Get(
      "/bench",
      [](server::ResponseWriter& w, server::Request&) {
        w.header().Set("Content-Type", "application/json");
        w.Write(R"({"status":"ok"})");
      },
      server::Execution::kNonBlocking);
  // One connection per thread that may run the handler: nobody waits for one.
  if (auto pool = OpenPool(options.handler_threads + options.io_threads)) {
    router->Get("/select1/pooled", SelectOne(pool));
    router->Get("/select1/inline", SelectOne(pool), server::Execution::kNonBlocking);
  }

  server::Application app;
  app.handler = server::Chain(middlewares::Global({}, logger), router->AsHandler());
  app.execution = [router](const server::Request& r) {
    return router->ExecutionOf(r.method, middlewares::WithoutTrailingSlash(r.path));
  };
  return bench::ServeUntilStopped(stop, options, std::move(app), logger);
}
