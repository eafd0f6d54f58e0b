#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLIENT_KEY_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLIENT_KEY_H_

// Which client a request counts against: its address, an IPv6 address by its
// first 64 bits (one subscriber's network), so that hopping between addresses
// of one /64 does not escape the limit.

#include <string>
#include <string_view>

#include "internal/server/http.h"

namespace kolvarine::ratelimit {

// The client address of `r`. Behind a trusted reverse proxy
// (`trust_proxy_headers`) it is the first non-empty of "True-Client-IP",
// "X-Real-IP" and "X-Forwarded-For" (up to its first ", "); without the
// setting, and when none is present, the host part of the connection's remote
// address. Any caller can send those headers, so they must not be trusted
// unless a proxy in front sets them. The result is canonical (see below).
std::string ClientAddress(const server::Request& r, bool trust_proxy_headers);

// An IPv4 text (a "." before any ":") unchanged; an IPv4-mapped IPv6 address as
// its IPv4 text; any other IPv6 address cut to its first 64 bits, in canonical
// form ("2001:db8::1" gives "2001:db8::"); anything else unchanged.
std::string CanonicalAddress(std::string_view address);

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_CLIENT_KEY_H_
