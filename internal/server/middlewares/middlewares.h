#ifndef KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_MIDDLEWARES_H_
#define KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_MIDDLEWARES_H_

// The stages of the global chain, outermost first: RequestID, Recoverer,
// SecurityHeaders, CORS, Timeout, StripTrailingSlash, RequestLog. Each stage either
// answers or calls the next one; none knows its neighbours.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/logutil/logger.h"
#include "internal/server/error_body.h"
#include "internal/server/http.h"

namespace kolvarine::middlewares {

using server::Handler;
using server::Middleware;
using server::Request;
using server::ResponseWriter;

// The fixed JSON answer of a stage (see server/error_body.h).
using server::WriteErrorBody;

// Takes the caller's "X-Request-Id" when it is 1 to 128 printable ASCII characters,
// else makes a new id ("req-", "req-eu-" or "req-us-" in the cloud). The id goes on
// the response and into the request context.
struct RequestIDOptions {
  bool cloud = false;
  std::string region;  // "eu" selects the "eu-" prefix in the cloud
};
Middleware RequestID(RequestIDOptions options);
bool IsAcceptableRequestID(std::string_view id);

// Catches any exception out of the later stages: logs "panic recovered" and, when
// nothing was answered yet, answers 500 "InternalServerError".
Middleware Recoverer(logutil::Logger logger);

// The fixed security headers; removes "X-Powered-By".
Middleware SecurityHeaders();

struct CORSConfig {
  std::vector<std::string> AllowedOrigins;
  std::vector<std::string> AllowedMethods;
  std::vector<std::string> AllowedHeaders;
  bool AllowCredentials = false;
  int MaxAge = 0;  // seconds
};
// From the comma-separated origin and header lists and the site URL. No origin, or
// a "*" among them, gives allow-all, which never allows credentials.
CORSConfig BuildCORSConfig(std::string_view allowed_origins, std::string_view allowed_headers,
                           std::string_view site_url);
// Answers every OPTIONS request itself with 204.
Middleware CORS(CORSConfig config);

// Runs the rest of the chain under a deadline. When it passes first the client is
// answered 504 "GatewayTimeoutError", and whatever the handler writes later is
// dropped; the handler's context carries the deadline. The 504 goes out at once
// through the request's Timers (Request::timers, which the server gives every
// request on its handler pool); a request without them, which runs on an I/O
// thread that nothing can interrupt, gets it when the handler returns.
Middleware Timeout(std::chrono::steady_clock::duration timeout);

// "/a/" is served as "/a"; "/" stays.
Middleware StripTrailingSlash();
// The path as StripTrailingSlash hands it on.
std::string_view WithoutTrailingSlash(std::string_view path);

// Logs "request completed" once the rest of the chain returns.
Middleware RequestLog(logutil::Logger logger);

// The whole global chain in its order, to run in front of the router.
struct GlobalOptions {
  RequestIDOptions request_id;
  CORSConfig cors = BuildCORSConfig("", "", "");
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(100);
};
std::vector<Middleware> Global(const GlobalOptions& options, logutil::Logger logger);

// The stages that frame the server's own answers (Application::frame): request id,
// recoverer, security headers and request log. Not CORS, which would answer a
// refused OPTIONS request 204, nor the timeout, since the answer is made at once.
std::vector<Middleware> OwnAnswerStages(const GlobalOptions& options, logutil::Logger logger);

}  // namespace kolvarine::middlewares

#endif  // KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_MIDDLEWARES_H_
