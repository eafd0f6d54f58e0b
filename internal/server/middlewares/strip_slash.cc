#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {

Middleware StripTrailingSlash() {
  return [](Handler next) -> Handler {
    return [next = std::move(next)](ResponseWriter& w, Request& r) {
      if (r.path.size() > 1 && r.path.back() == '/') r.path.pop_back();
      next(w, r);
    };
  };
}

}  // namespace kolvarine::middlewares
