/*
 * Turns a request into the text its rate limit counts it under. ClientAddress picks one source, a
 * proxy header or the host that HostOf cuts from the remote address. Whichever it is, the text
 * then goes through CanonicalAddress, so an address counts alike from either source.
 */
#include "internal/ee/services/ratelimit/client_key.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace kolvarine::ratelimit {

namespace {

// The host of "host:port" or "[host]:port"; the whole text when it has no port.
std::string_view HostOf(std::string_view addr) {
  if (addr.starts_with('[')) {
    size_t close = addr.find("]:");
    return close == std::string_view::npos ? addr : addr.substr(1, close - 1);
  }
  size_t colon = addr.find(':');
  // A second colon means an IPv6 address without brackets, so "::1" comes back whole; cutting it
  // at its first colon would leave nothing.
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    return addr;
  }
  return addr.substr(0, colon);
}

bool IsIPv4Mapped(const in6_addr& a) {
  static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, kPrefix, sizeof kPrefix) == 0;
}

}  // namespace

std::string CanonicalAddress(std::string_view address) {
  size_t first = address.find_first_of(".:");
  if (first == std::string_view::npos || address[first] == '.') return std::string(address);

  std::string text(address);  // inet_pton needs the terminating NUL
  in6_addr a{};
  // inet_pton stops at a NUL, so text with one inside would otherwise be accepted for its first
  // part alone.
  if (text.find('\0') != std::string::npos || inet_pton(AF_INET6, text.c_str(), &a) != 1) {
    return text;
  }
  char out[INET6_ADDRSTRLEN];
  // This has to come before the cut below: mapped addresses share their first 8 bytes, so the cut
  // would merge all of them into "::".
  if (IsIPv4Mapped(a)) {
    in_addr v4{};
    std::memcpy(&v4, a.s6_addr + 12, sizeof v4);
    return inet_ntop(AF_INET, &v4, out, sizeof out);
  }
  std::fill(a.s6_addr + 8, a.s6_addr + 16, 0);
  return inet_ntop(AF_INET6, &a, out, sizeof out);
}

std::string ClientAddress(const server::Request& r, bool trust_proxy_headers) {
  if (trust_proxy_headers) {
    for (const char* name : {"True-Client-IP", "X-Real-IP"}) {
      std::string value = r.header.Get(name);
      if (!value.empty()) return CanonicalAddress(value);
    }
    std::string forwarded = r.header.Get("X-Forwarded-For");
    if (!forwarded.empty()) {
      return CanonicalAddress(std::string_view(forwarded).substr(0, forwarded.find(", ")));
    }
  }
  return CanonicalAddress(HostOf(r.remote_addr));
}

}  // namespace kolvarine::ratelimit
