#ifndef KOLVARINE_INTERNAL_SERVER_SERVER_H_
#define KOLVARINE_INTERNAL_SERVER_SERVER_H_

// The HTTP/1.1 server: Beast's parser over Asio.
//
// Use:
//   auto server = Server::Listen(options, app, logger);     // binds now
//   if (!server) { ... the port is taken ... }
//   (*server)->Start();                                      // returns at once
//   ...
//   (*server)->Shutdown(std::chrono::seconds(30));
//   // From here on no handler runs: the database, Redis and keys may be closed.
//
// Execution. Each connection belongs to one I/O thread, which reads its requests
// and writes its answers. A request whose route is non-blocking (Execution in
// http.h) runs its whole chain on that thread and is written at once; every other
// request goes to the bounded handler pool, so a blocking handler never stalls an
// I/O thread, and its answer is handed back to the connection's thread. A full
// pool queue is answered 503 by the connection itself.
//
// The threads of the process and who owns them:
//   main            cmd/kolvarine: start-up, waiting for the stop reason, closing.
//   signal watcher  cmd/kolvarine (SignalWatcher): takes SIGINT and SIGTERM.
//   HTTP supervisor cmd/kolvarine (run's wait group): calls Shutdown once the run
//                   is cancelled.
//   queue worker    cmd/kolvarine (run's wait group), once the task queue is built.
//   I/O threads     this Server, ServerOptions::io_threads of them (IoThread): each
//                   runs its own event loop: its connections, its timers (the
//                   deadlines of its requests on the pool), its sweep of read and
//                   write times; the first also accepts.
//   handler pool    this Server, ServerOptions::handler_threads (HandlerPool).
//   Redis writers   internal/database/redis (SharedConn): one per shared Redis
//                   connection, sending what callers queued while another wrote.
// Nothing else starts a thread: the timeout stage arms the I/O threads' timers
// (Request::timers), and the database client and the rest of the Redis client
// run on their callers.
//
// Limits: at most ServerOptions::max_connections connections; request bodies and
// unsent answers together within ServerOptions::buffer_limit; one answer at a time
// per connection (the next request is read once the answer is out). Listen raises
// the process's soft descriptor limit to its hard limit.
//
// Answers the server makes itself, without running the handler (JSON error
// bodies like the middlewares', framed by Application::frame when it is set):
//   400 "BadRequestError"          a request that cannot be parsed, an HTTP/1.1
//                                  request without exactly one Host, a
//                                  Transfer-Encoding other than a lone chunked
//                                  (then closes)
//   413 "PayloadTooLargeError"     a body over `body_limit` (then closes)
//   431 "RequestHeaderFieldsTooLargeError" a header block over 8 KiB (then closes)
//   501 "NotImplementedError"      a transfer coding other than chunked (then closes)
//   503 "ServiceUnavailableError"  the handler queue is full; a body the memory
//                                  budget cannot hold, or a failure on an I/O
//                                  thread (then closes)

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/http.h"
#include "internal/server/options.h"

namespace kolvarine::server {

class Server {
 public:
  // Binds `options.address`:`options.port` now, so that a taken port fails here
  // ("listen tcp <addr>: <step>: <reason>"). `app.handler` is the whole chain
  // (middlewares and router); it must be safe to call from several threads at once.
  static errutil::Result<std::unique_ptr<Server>> Listen(const ServerOptions& options,
                                                         Application app,
                                                         const logutil::Logger& logger);
  // Every request on the handler pool.
  static errutil::Result<std::unique_ptr<Server>> Listen(const ServerOptions& options,
                                                         Handler handler,
                                                         const logutil::Logger& logger) {
    return Listen(options, Application{std::move(handler), nullptr, nullptr}, logger);
  }

  // Shuts down (with no grace) when Shutdown was not called.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (the chosen one when options.port was 0).
  uint16_t port() const;
  // "address:port" as bound.
  std::string addr() const;

  // Starts the I/O and handler threads and logs "HTTP server listening" with
  // `addr`. Returns at once.
  void Start();

  // Logs "shutting down HTTP server" with `addr`, stops accepting (new connections
  // are refused), closes idle connections and lets the requests in flight finish,
  // also those whose header was still arriving; each connection closes after its
  // answer. When `grace` passes first, it logs
  // "HTTP server shutdown error" with `error`, cancels the contexts of the
  // requests still running, closes their connections and still waits for their
  // handlers to return. Returns whether everything finished within `grace`; on
  // return no handler runs any more. Call it once, not from a handler.
  bool Shutdown(std::chrono::milliseconds grace);

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_SERVER_H_
