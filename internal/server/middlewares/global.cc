/*
 * Builds the ordered stage lists; under Chain, the first entry sees a request first.
 */
#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {

// Recoverer precedes CORS and Timeout to catch what escapes them; RequestLog follows
// StripTrailingSlash, so it sees the trimmed path.
std::vector<Middleware> Global(const GlobalOptions& options, logutil::Logger logger) {
  return {
      RequestID(options.request_id), Recoverer(logger),    SecurityHeaders(),  CORS(options.cors),
      Timeout(options.timeout),      StripTrailingSlash(), RequestLog(logger),
  };
}

std::vector<Middleware> OwnAnswerStages(const GlobalOptions& options, logutil::Logger logger) {
  return {RequestID(options.request_id), Recoverer(logger), SecurityHeaders(), RequestLog(logger)};
}

}  // namespace kolvarine::middlewares
