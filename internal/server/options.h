#ifndef KOLVARINE_INTERNAL_SERVER_OPTIONS_H_
#define KOLVARINE_INTERNAL_SERVER_OPTIONS_H_

// The settings of the HTTP server (see server.h).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kolvarine::server {

struct ServerOptions {
  std::string address = "0.0.0.0";
  uint16_t port = 0;  // 0 picks a free port; see Server::port()
  // I/O threads, each with an event loop of its own; new connections are dealt
  // to them in turn. 0: one per core the process may run on.
  int io_threads = 0;
  int handler_threads = 32;
  // How long a handler thread out of work looks for the next request before it
  // sleeps. None by default: where the cores are shared (with other programs,
  // the database, or I/O threads pinned beside them), spinning threads take the
  // time the I/O threads and the database need, and a pooled request's wait grew
  // with each microsecond of spin.
  std::chrono::microseconds handler_spin{0};
  // Requests read but not yet taken by a handler thread; beyond this, 503.
  size_t max_queued = 1024;
  // How long a connection may take to send a request's header, and how long it may
  // sit idle between requests. The same bound applies to reading the body and to
  // writing the answer, so a stalled peer cannot hold a connection forever.
  std::chrono::milliseconds header_timeout{60000};
  size_t body_limit = 1 << 20;
  // Connections open at once at most; at the cap a new connection pushes out the
  // one that has waited longest for its next request. 0: the process's
  // descriptor limit less a reserve for its other files.
  size_t max_connections = 0;
  // Bytes that all connections together may hold in request bodies and unsent
  // answers; a request whose body would go past it is answered 503.
  size_t buffer_limit = size_t{256} << 20;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_OPTIONS_H_
