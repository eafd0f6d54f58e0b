#ifndef KOLVARINE_INTERNAL_SERVER_API_OAPI_ANSWER_H_
#define KOLVARINE_INTERNAL_SERVER_API_OAPI_ANSWER_H_

// The protocol between a generated adapter and the hand-written handler behind it:
// what a handler answers (ResponseData), how it fails (HandlerFailure), and how the
// adapter turns either into the HTTP answer. Every generated adapter uses it:
//
//   auto result = svc_->GetProjectsHealth(r.ctx);
//   oapi::WriteResult(*err_handler_, w, r, "GetProjectsHealth", result, 200);

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/server/api/oapi/oapi.h"
#include "internal/server/api/validator/validator.h"
#include "internal/server/http.h"

namespace kolvarine::oapi {

// One rule a field of a record failed, as the shared field validator reports it.
using FieldFailure = validator::FieldError;

// One line per failure: "<prefix><field> <message>", joined by newlines.
std::string FormatFieldFailures(std::string_view prefix, const std::vector<FieldFailure>& failures);

// What a handler answers: a body (may be absent), extra headers (added to the
// answer, not replacing), and a status (0 meaning the route's default).
template <typename Body>
struct ResponseData {
  std::optional<Body> body;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;

  ResponseData& WithHeaders(std::vector<std::pair<std::string, std::string>> h) {
    headers = std::move(h);
    return *this;
  }
  ResponseData& WithStatus(int s) {
    status = s;
    return *this;
  }
};

// A handler's failure: the error, and the response data when one came back (its
// status then chooses the answer's status).
template <typename Data>
struct HandlerFailure {
  errutil::Err err;
  std::optional<Data> data;
};

template <typename Data>
using HandlerResult = std::expected<Data, HandlerFailure<Data>>;

// The error-response record of an operation; each operation names it with an
// alias of its own. No handler returns it; when one does (or an error wraps it)
// the adapter answers 400.
class ErrorResponse final : public errutil::ErrorBase {
 public:
  std::string Text() const override { return "unmapped client error"; }
};

// The status of a handler's failure: the one it asked for, else 500; 400 when the
// error is (or wraps) the error-response record.
template <typename Data>
int FailureStatus(const HandlerFailure<Data>& failure) {
  if (failure.err.template As<ErrorResponse>() != nullptr) return 400;
  if (failure.data && failure.data->status != 0) return failure.data->status;
  return 500;
}

// Writes a handler's answer: a body that offers Validate() is validated first (a
// failure goes to `errors` as 500 "response validation failed: ..."); then the
// headers are added, the status (the data's, else `default_status`) written and
// the body sent as JSON followed by a newline: from AppendJSON(std::string&) when
// the body offers it, else from ToJSON().
template <typename Body>
void WriteAnswer(const OapiErrorHandler& errors, server::ResponseWriter& w,
                 const server::Request& r, std::string_view operation,
                 const ResponseData<Body>& data, int default_status) {
  if constexpr (requires(const Body& b) { b.Validate(); }) {
    if (data.body) {
      auto failures = data.body->Validate();
      if (!failures.empty()) {
        errors.HandleError(
            w, r, 500,
            NewHandlerError(OapiErrorKind::kValidation, std::string(operation),
                            "response validation failed: " + FormatFieldFailures("", failures)));
        return;
      }
    }
  }
  for (const auto& [name, value] : data.headers) w.header().Add(name, value);
  int status = data.status != 0 ? data.status : default_status;
  if constexpr (requires(const Body& b, std::string& out) { b.AppendJSON(out); }) {
    // A body that writes itself streams straight into the answer's text.
    if (w.header().Get("Content-Type").empty()) w.header().Set("Content-Type", "application/json");
    w.WriteHeader(status);
    if (!data.body) return;
    AnswerText buffer;
    std::string& text = buffer.text();
    data.body->AppendJSON(text);
    text += '\n';
    w.Write(text);
  } else {
    WriteJSON(w, status, data.body ? data.body->ToJSON() : boost::json::value(nullptr));
  }
}

// The last step of every route function: the answer, or the failure handed to
// `errors` with its FailureStatus.
template <typename Data>
void WriteResult(const OapiErrorHandler& errors, server::ResponseWriter& w,
                 const server::Request& r, std::string_view operation,
                 const HandlerResult<Data>& result, int default_status) {
  if (!result) return errors.HandleError(w, r, FailureStatus(result.error()), result.error().err);
  WriteAnswer(errors, w, r, operation, *result, default_status);
}

}  // namespace kolvarine::oapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_OAPI_ANSWER_H_
