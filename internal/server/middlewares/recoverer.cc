#include <exception>

#include <boost/stacktrace.hpp>

#include "internal/libs/requestid/requestid.h"
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {
namespace {

void Recovered(const logutil::Logger& logger, ResponseWriter& w, const Request& r,
               std::string_view what) {
  std::string req_id = requestid::FromContext(r.ctx);
  // The trace is taken where the failure is caught: it shows the stages it crossed.
  logger.ErrorContext(r.ctx, "panic recovered",
                      {{"reqId", req_id},
                       {"panic", what},
                       {"stack", boost::stacktrace::to_string(boost::stacktrace::stacktrace())}});
  // An answer already under way cannot be taken back; appending a second body to it
  // would only garble it.
  if (w.status() != 0) return;
  WriteErrorBody(w, req_id, 500, "InternalServerError", "Something went wrong");
}

}  // namespace

Middleware Recoverer(logutil::Logger logger) {
  return [logger](Handler next) -> Handler {
    return [logger, next = std::move(next)](ResponseWriter& w, Request& r) {
      try {
        next(w, r);
      } catch (const std::exception& e) {
        Recovered(logger, w, r, e.what());
      } catch (...) {
        Recovered(logger, w, r, "unknown exception");
      }
    };
  };
}

}  // namespace kolvarine::middlewares
