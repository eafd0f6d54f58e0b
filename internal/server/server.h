#ifndef KOLVARINE_INTERNAL_SERVER_SERVER_H_
#define KOLVARINE_INTERNAL_SERVER_SERVER_H_

// The HTTP/1.1 server: Beast over Asio. A few I/O threads read and write sockets
// (one strand per connection). A request whose route is non-blocking (see
// Execution in http.h) runs its chain on its connection's I/O thread; every other
// request runs on a bounded pool of handler threads, so a blocking handler never
// stalls the I/O.
//
// Use:
//   auto server = Server::Listen(options, app, logger);     // binds now
//   if (!server) { ... the port is taken ... }
//   (*server)->Start();                                      // returns at once
//   ...
//   (*server)->Shutdown(std::chrono::seconds(30));
//   // From here on no handler runs: the database, Redis and keys may be closed.
//
// Answers the server makes itself, without running the handler (JSON error
// bodies like the middlewares' and a fresh "X-Request-Id"):
//   400 "BadRequestError"          a request that cannot be parsed (then closes)
//   413 "PayloadTooLargeError"     a body over `body_limit` (then closes)
//   431 "RequestHeaderFieldsTooLargeError" a header block over 8 KiB (then closes)
//   503 "ServiceUnavailableError"  the handler queue is full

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
  // ("listen on <addr>: <reason>"). `handler` is the whole chain (middlewares and
  // router); it must be safe to call from several threads at once.
  static errutil::Result<std::unique_ptr<Server>> Listen(const ServerOptions& options,
                                                         Application app,
                                                         const logutil::Logger& logger);
  // Every request on the handler pool.
  static errutil::Result<std::unique_ptr<Server>> Listen(const ServerOptions& options,
                                                         Handler handler,
                                                         const logutil::Logger& logger) {
    return Listen(options, Application{std::move(handler), nullptr}, logger);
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
  // are refused), closes idle connections and lets the requests in flight finish;
  // each connection closes after its answer. When `grace` passes first, it logs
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
