#ifndef KOLVARINE_INTERNAL_SERVER_WIRE_H_
#define KOLVARINE_INTERNAL_SERVER_WIRE_H_

// What the server writes on the wire besides the body: the status line and the
// header block of an answer. Any thread may call these.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "internal/server/http.h"

namespace kolvarine::server {

// "ip:port", "[ip]:port" for IPv6.
std::string FormatEndpoint(const boost::asio::ip::tcp::endpoint& ep);

// Whether a field may be sent: its name a token, its value free of CR, LF and NUL.
bool SafeField(std::string_view name, std::string_view value);

// How the answer's body is framed.
struct Framing {
  unsigned version = 11;  // of the request: 10 or 11
  bool keep_alive = true;
  // The body's length, sent as Content-Length; nullopt for the statuses that
  // have no body (1xx, 204, 304).
  std::optional<size_t> content_length;
};

// Appends the status line and the header block, ending in the blank line, to
// `out`. The framing fields (Content-Length, Transfer-Encoding, Connection) are
// the server's: the handler's own are dropped, as is any unsafe field. "Date" is
// added unless the handler set one.
void AppendHead(std::string& out, int status, const Header& header, const Framing& framing);

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_WIRE_H_
