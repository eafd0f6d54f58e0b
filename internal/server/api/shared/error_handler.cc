/*
 * Turns an error into a log entry and a JSON response carrying the request id. HandleError tries
 * the application error first, then validation errors, and falls back on the caller's status for
 * anything else. Failures answered with 500 or above are logged in full, while their message to
 * the client is replaced by a fixed text.
 */
#include "internal/server/api/shared/error_handler.h"

#include <string>
#include <string_view>

#include "internal/libs/errutil/error.h"
#include "internal/libs/jsonenc/jsonenc.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/api/shared/records.h"
#include "internal/server/api/validator/validator.h"

namespace kolvarine::shared {
namespace {

constexpr std::string_view kHiddenMessage = "Something went wrong";

// Every non-overlapping `from` in `text`, left to right, removed.
std::string RemoveAll(std::string_view text, std::string_view from) {
  std::string out;
  // The search goes on behind each match and does not look at joined text again: removing "Body."
  // from "BodBody.y.x" gives "Body.x".
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from)) {
    out.append(text.substr(0, at));
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

void Write(server::ResponseWriter& w, int status, const boost::json::value& body) {
  std::string text;
  jsonenc::Append(text, body);
  text += '\n';
  // The status goes out before the body, so headers must be set before Write is called, as
  // HandleError does with Content-Type.
  w.WriteHeader(status);
  w.Write(text);
}

}  // namespace

void ErrorHandler::HandleError(server::ResponseWriter& w, const server::Request& r, int status,
                               const errutil::Err& err) const {
  const std::string req_id = requestid::FromContext(r.ctx);
  w.header().Set("Content-Type", "application/json");

  if (const auto* app = err.As<errutil::Error>()) {
    Error body;
    body.reqId = req_id;
    // A status of 0 counts as unset and becomes 500, which also selects the server error branch
    // below.
    body.statusCode = app->status() != 0 ? app->status() : 500;
    body.error = app->name();
    body.message = app->message();
    if (app->details().is_object()) body.details = app->details().as_object();
    std::vector<logutil::Attr> attrs = {{"reqId", req_id},
                                        {"name", app->name()},
                                        {"status", body.statusCode},
                                        {"message", app->message()},
                                        {"cause", app->err()}};
    if (body.statusCode < 500) {
      logger_.WarnContext(r.ctx, "client error", attrs);
    } else {
      logger_.ErrorContext(r.ctx, "server error", attrs);
      // Only the response is changed: the attributes logged above already hold the real message.
      body.message = kHiddenMessage;
    }
    Write(w, body.statusCode, body.ToJSON());
    return;
  }

  if (const auto* list = err.As<validator::ValidationErrors>()) {
    logger_.WarnContext(r.ctx, "validation error", {{"reqId", req_id}, {"errors", list->Text()}});
    ValidationError body;
    body.reqId = req_id;
    body.statusCode = 400;
    body.error = "ValidationFailure";
    body.message = "Validation failed";
    for (const validator::FieldError& item : list->items()) {
      body.fieldErrors.push_back({item.field, item.Message()});
    }
    Write(w, 400, body.ToJSON());
    return;
  }

  // Only 4xx is accepted from the caller here; a 200 or a 502 is answered as 500.
  if (status < 400 || status >= 500) {
    logger_.ErrorContext(r.ctx, "unhandled error", {{"reqId", req_id}, {"error", err}});
    Write(w, 500,
          Error{req_id, 500, "InternalServerError", std::string(kHiddenMessage), {}}.ToJSON());
    return;
  }

  const std::string text = err.Text();
  logger_.WarnContext(r.ctx, "client error",
                      {{"reqId", req_id}, {"status", status}, {"message", text}});
  // Strips the request-part prefixes from the client's text, so "Path.id: Query.limit" becomes
  // "id: limit"; the log keeps the full text.
  std::string message = RemoveAll(RemoveAll(RemoveAll(text, "Query."), "Path."), "Body.");
  Write(w, status, Error{req_id, status, "BadRequestError", std::move(message), {}}.ToJSON());
}

}  // namespace kolvarine::shared
