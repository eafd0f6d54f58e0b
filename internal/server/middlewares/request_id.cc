#include "internal/libs/requestid/requestid.h"
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {

bool IsAcceptableRequestID(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (char c : id) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

Middleware RequestID(RequestIDOptions options) {
  std::string prefix;
  if (options.cloud) prefix = options.region == "eu" ? "eu-" : "us-";
  return [prefix](Handler next) -> Handler {
    return [prefix, next = std::move(next)](ResponseWriter& w, Request& r) {
      std::string id = r.header.Get("X-Request-Id");
      // A caller's id lands in headers and log lines; only a short printable one is
      // taken over.
      r.ctx = IsAcceptableRequestID(id) ? requestid::WithRequestID(r.ctx, std::move(id))
                                        : requestid::WithNewRequestID(r.ctx, prefix);
      w.header().Set("X-Request-Id", requestid::View(r.ctx));
      next(w, r);
    };
  };
}

}  // namespace kolvarine::middlewares
