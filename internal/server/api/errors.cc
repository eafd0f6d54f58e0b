/*
 * Turns the errors of a route group into JSON responses, each paired with a log line that carries
 * the same request id. Application errors bring their own status and name, while others rely on
 * the status passed in by the caller. The log keeps the original text, and the client gets a
 * reduced one: a fixed sentence for server errors, or a message without its location prefixes for
 * plain client errors.
 */
#include "internal/server/api/errors.h"

#include <boost/json/object.hpp>

#include "internal/libs/errutil/error.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::api {

namespace {

// Turns any error of a route into a JSON error body and one log line: an
// application error by its own kind and status (the message hidden from 500 on),
// any other error as a client error when its status is a 4xx, else as an internal
// error.
class ErrorHandler final : public oapi::OapiErrorHandler {
 public:
  explicit ErrorHandler(logutil::Logger logger) : logger_(std::move(logger)) {}

  void HandleError(server::ResponseWriter& w, const server::Request& r, int status,
                   const errutil::Err& err) const override {
    std::string req_id = requestid::FromContext(r.ctx);
    w.header().Set("Content-Type", "application/json");
    if (const auto* app = err.As<errutil::Error>()) {
      // An application error without a status counts as 500, so its message is hidden as well.
      int app_status = app->status() != 0 ? app->status() : 500;
      const errutil::Err* cause = app->err();
      std::vector<logutil::Attr> attrs = {{"reqId", req_id},
                                          {"name", app->name()},
                                          {"status", app_status},
                                          {"message", app->message()},
                                          {"cause", cause}};
      // A copy for the response; the log attributes above already hold the original, so replacing
      // it below does not affect the log.
      std::string message = app->message();
      if (app_status < 500) {
        logger_.WarnContext(r.ctx, "client error", std::move(attrs));
      } else {
        logger_.ErrorContext(r.ctx, "server error", std::move(attrs));
        message = "Something went wrong";
      }
      boost::json::object body = Body(req_id, app_status, app->name(), message);
      if (app->details().is_object() && !app->details().as_object().empty()) {
        body["details"] = app->details();
      }
      oapi::WriteJSON(w, app_status, body);
      return;
    }
    // The passed status is dropped here: 302 and 503 alike are answered with 500.
    if (status < 400 || status >= 500) {
      logger_.ErrorContext(r.ctx, "unhandled error", {{"reqId", req_id}, {"error", err}});
      oapi::WriteJSON(w, 500, Body(req_id, 500, "InternalServerError", "Something went wrong"));
      return;
    }
    std::string text = err.Text();
    logger_.WarnContext(r.ctx, "client error",
                        {{"reqId", req_id}, {"status", status}, {"message", text}});
    for (std::string_view prefix : {"Query.", "Path.", "Body."}) {
      // Searching again from the same position also catches a prefix that moves up after an erase.
      // "Query.limit is required" becomes "limit is required", wherever in the text the prefix
      // stands.
      for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        text.erase(at, prefix.size());
      }
    }
    oapi::WriteJSON(w, status, Body(req_id, status, "BadRequestError", text));
  }

 private:
  static boost::json::object Body(const std::string& req_id, int status, std::string_view error,
                                  std::string_view message) {
    boost::json::object body;
    body["reqId"] = req_id;
    body["statusCode"] = status;
    body["error"] = error;
    body["message"] = message;
    return body;
  }

  logutil::Logger logger_;
};

}  // namespace

std::shared_ptr<const oapi::OapiErrorHandler> NewErrorHandler(logutil::Logger logger) {
  return std::make_shared<ErrorHandler>(std::move(logger));
}

}  // namespace kolvarine::api
