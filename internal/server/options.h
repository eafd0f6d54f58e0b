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
  int io_threads = 2;
  int handler_threads = 32;
  // Requests read but not yet taken by a handler thread; beyond this, 503.
  size_t max_queued = 1024;
  // How long a connection may take to send a request's header, and how long it may
  // sit idle between requests. The same bound applies to reading the body and to
  // writing the answer, so a stalled peer cannot hold a connection forever.
  std::chrono::milliseconds header_timeout{60000};
  size_t body_limit = 1 << 20;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_OPTIONS_H_
