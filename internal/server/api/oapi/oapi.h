#ifndef KOLVARINE_INTERNAL_SERVER_API_OAPI_OAPI_H_
#define KOLVARINE_INTERNAL_SERVER_API_OAPI_OAPI_H_

// What the generated route adapters share: their request error, the interface of
// the error handler they report to, the JSON body decoder and the JSON writer of
// their answers.

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/errutil/err.h"
#include "internal/server/http.h"

namespace kolvarine::oapi {

enum class OapiErrorKind : int { kParamParse = 0, kBodyDecode = 1, kValidation = 2 };

// A request the adapter could not bind or validate. Its text is the message alone;
// it carries no cause.
class OapiHandlerError final : public errutil::ErrorBase {
 public:
  OapiHandlerError(OapiErrorKind kind, std::string operation_id, std::string message,
                   std::string param_name = "", std::string param_location = "")
      : Kind(kind),
        OperationID(std::move(operation_id)),
        Message(std::move(message)),
        ParamName(std::move(param_name)),
        ParamLocation(std::move(param_location)) {}

  std::string Text() const override { return Message; }

  OapiErrorKind Kind;
  std::string OperationID;
  std::string Message;
  std::string ParamName;
  std::string ParamLocation;
};

errutil::Err NewHandlerError(OapiErrorKind kind, std::string operation_id, std::string message);

// The one operation an adapter needs of the shared error handler.
class OapiErrorHandler {
 public:
  virtual ~OapiErrorHandler() = default;
  virtual void HandleError(server::ResponseWriter& w, const server::Request& r, int status,
                           const errutil::Err& err) const = 0;
};

// Decodes a request body holding one JSON object. Errors read "request body is
// empty", "malformed JSON at position %d: <parser text>", or, for a body that is
// valid JSON but no object, the wrong-type text with an empty field name.
errutil::Result<boost::json::object> DecodeObject(std::string_view body);

// Reads the text member `key` of `object` into `out`. Absent and null leave `out`
// alone; another JSON type fails with
// "invalid type for field \"key\": expected string, got <kind>".
errutil::Status ReadString(const boost::json::object& object, std::string_view key,
                           std::string& out);

// The JSON kind names used in decoder messages: "string", "number", "bool",
// "array", "object", "null".
std::string_view KindName(const boost::json::value& value);

// Sets "Content-Type" to "application/json" unless one is set, writes `status`, and,
// when `body` is not null, the body as JSON followed by a newline.
void WriteJSON(server::ResponseWriter& w, int status, const boost::json::value& body);

// A text buffer of the calling thread for an answer's JSON on its way to the
// writer (which copies it): kept from answer to answer, up to 64 KiB, so that a
// usual answer is made without allocating. Use it in one scope of one thread; a
// second one on the same thread while the first lives gets a fresh buffer.
class AnswerText {
 public:
  AnswerText();
  ~AnswerText();
  AnswerText(const AnswerText&) = delete;
  AnswerText& operator=(const AnswerText&) = delete;

  // Empty at first.
  std::string& text() { return *text_; }

 private:
  std::string fresh_;
  std::string* text_;
  bool kept_;  // text_ is the thread's kept buffer
};

}  // namespace kolvarine::oapi

#endif  // KOLVARINE_INTERNAL_SERVER_API_OAPI_OAPI_H_
