/*
 * Shortens the request path by one trailing slash before the next stage sees it.
 */
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {

std::string_view WithoutTrailingSlash(std::string_view path) {
  // The size check keeps "/" whole and back() off an empty path.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

Middleware StripTrailingSlash() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& w, Request& r) {
      r.path.resize(WithoutTrailingSlash(r.path).size());
      next(w, r);
    };
  };
}

}  // namespace kolvarine::middlewares
