#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_CLIENT_IP_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_CLIENT_IP_H_

#include <string>

#include "internal/server/http.h"

namespace kolvarine::apiauth {

// The address a request comes from, as authentication records and checks it.
// Behind a trusted reverse proxy (`trust_proxy_headers`) that is the trimmed
// "X-Real-IP", else the first entry of "X-Forwarded-For", trimmed; a header that is
// blank there is passed over, so a client can never make the address empty. Else,
// and always without the setting, it is the host part of the connection's remote
// address (the whole address when it has no port).
std::string ClientIP(const server::Request& r, bool trust_proxy_headers);

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_CLIENT_IP_H_
