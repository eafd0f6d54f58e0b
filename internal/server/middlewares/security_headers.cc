/*
 * Puts a fixed set of security headers on each response before the inner handler runs.
 */
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {

Middleware SecurityHeaders() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& w, Request& r) {
      // Fields are set in this order, and the tests compare it.
      static constexpr std::pair<const char*, const char*> kHeaders[] = {
          {"Cross-Origin-Opener-Policy", "same-origin"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"Origin-Agent-Cluster", "?1"},
          {"Referrer-Policy", "no-referrer"},
          {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-DNS-Prefetch-Control", "off"},
          {"X-Download-Options", "noopen"},
          {"X-Frame-Options", "SAMEORIGIN"},
          {"X-Permitted-Cross-Domain-Policies", "none"},
          {"X-XSS-Protection", "0"},
      };
      server::Header& h = w.header();
      // Done before `next`, which may send the header; changes made after that could come too
      // late. A handler can still override any of these values.
      for (const auto& [name, value] : kHeaders) h.Set(name, value);
      h.Del("X-Powered-By");
      next(w, r);
    };
  };
}

}  // namespace kolvarine::middlewares
