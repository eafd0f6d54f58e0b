/*
 * Turns a request into the address text that authentication works with, copying the chosen part
 * into a new string and never parsing it as an IP, so a header reading "not-an-ip" comes back
 * unchanged.
 */
#include "internal/services/auth/apiauth/client_ip.h"

#include <string_view>

#include "internal/libs/fn/fn.h"

namespace kolvarine::apiauth {
namespace {

// "host:port", "[v6]:port" -> host; anything else is returned whole.
std::string_view Host(std::string_view addr) {
  if (addr.starts_with('[')) {
    size_t close = addr.find(']');
    // In "[::1]:5555" the bracket closes at index 4 and a colon follows, so three characters from
    // index 1 give "::1"; "[::1]" alone keeps its brackets.
    if (close != std::string_view::npos && close + 1 < addr.size() && addr[close + 1] == ':') {
      return addr.substr(1, close - 1);
    }
    return addr;
  }
  size_t colon = addr.find(':');
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    return addr;  // no port, or a bare IPv6 address
  }
  return addr.substr(0, colon);
}

}  // namespace

std::string ClientIP(const server::Request& r, bool trust_proxy_headers) {
  if (trust_proxy_headers) {
    const std::string real_ip = r.header.Get("X-Real-IP");
    if (std::string_view ip = fn::TrimSpace(real_ip); !ip.empty()) return std::string(ip);
    const std::string forwarded = r.header.Get("X-Forwarded-For");
    // Without a comma, find gives npos and substr takes the whole header.
    if (std::string_view ip =
            fn::TrimSpace(std::string_view(forwarded).substr(0, forwarded.find(',')));
        !ip.empty()) {
      return std::string(ip);
    }
  }
  return std::string(Host(r.remote_addr));
}

}  // namespace kolvarine::apiauth
