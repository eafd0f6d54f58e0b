/*
 * Holds the adapters' shared JSON work: decoding a request body to an object, reading text members
 * from it, and writing a value as the answer. Decoding reports each problem as an error text and
 * does not throw for malformed input. Writing goes through a per-thread buffer that AnswerText
 * lends out, guarded by a flag so that nested use cannot overwrite text still being built.
 */
#include "internal/server/api/oapi/oapi.h"

#include <fmt/format.h>
#include <boost/json/parser.hpp>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::oapi {

errutil::Err NewHandlerError(OapiErrorKind kind, std::string operation_id, std::string message) {
  return errutil::Err(
      std::make_shared<OapiHandlerError>(kind, std::move(operation_id), std::move(message)));
}

std::string_view KindName(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::bool_:
      return "bool";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
    case boost::json::kind::null:
      return "null";
  }
  return "unknown";
}

namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

errutil::Result<boost::json::object> DecodeObject(std::string_view body) {
  // Serves only the blank-body check. The parser still gets the whole body, so reported positions
  // count leading blanks.
  size_t first = 0;
  while (first < body.size() && IsJSONSpace(body[first])) ++first;
  if (first == body.size()) return errutil::Fail(errutil::Err("request body is empty"));

  // Deep nesting is refused by the parser's depth limit rather than the stack.
  boost::json::parse_options options;
  // A body of 100 opening brackets fails at position 64, the first one beyond the limit.
  options.max_depth = 64;
  boost::json::parser parser(boost::json::storage_ptr(), options);
  boost::system::error_code ec;
  // write_some stops after one complete value without an error, which is why the rest is checked
  // below; a body that ends too early does set ec.
  size_t consumed = parser.write_some(body.data(), body.size(), ec);
  if (!ec) {
    // One value only: what follows it may be blank space and nothing else.
    size_t rest = consumed;
    while (rest < body.size() && IsJSONSpace(body[rest])) ++rest;
    // For "{} {}" the scan skips the blank and stops at 3, the second brace.
    if (rest < body.size()) {
      return errutil::Fail(errutil::Errorf("malformed JSON at position {}: {}", rest,
                                           "unexpected data after the top-level value"));
    }
  }
  if (ec) {
    return errutil::Fail(
        errutil::Errorf("malformed JSON at position {}: {}", consumed, ec.message()));
  }
  // Only reached with a complete value; release() throws otherwise.
  boost::json::value value = parser.release();
  if (!value.is_object()) {
    return errutil::Fail(
        errutil::Errorf("invalid type for field \"\": expected object, got {}", KindName(value)));
  }
  return std::move(value.as_object());
}

errutil::Status ReadString(const boost::json::object& object, std::string_view key,
                           std::string& out) {
  auto it = object.find(key);
  // Success with `out` untouched, so a caller can preset a default but cannot tell absent from
  // null.
  if (it == object.end() || it->value().is_null()) return {};
  if (!it->value().is_string()) {
    return errutil::Fail(errutil::Errorf("invalid type for field \"{}\": expected string, got {}",
                                         key, KindName(it->value())));
  }
  out = std::string(it->value().as_string());
  return {};
}

void WriteJSON(server::ResponseWriter& w, int status, const boost::json::value& body) {
  if (w.header().Get("Content-Type").empty()) w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  if (body.is_null()) return;
  AnswerText buffer;
  std::string& text = buffer.text();
  jsonenc::Append(text, body);
  text += '\n';
  w.Write(text);
}

namespace {

constexpr size_t kKeptAnswerText = 64 << 10;
thread_local std::string kept_text;
thread_local bool kept_text_in_use = false;

}  // namespace

// kept_ takes the buffer only if no other AnswerText on this thread holds it; otherwise text_
// stays on fresh_. clear() drops the last answer's text but normally keeps its capacity, which
// saves the allocation.
AnswerText::AnswerText() : text_(&fresh_), kept_(!kept_text_in_use) {
  if (kept_) {
    kept_text_in_use = true;
    kept_text.clear();
    text_ = &kept_text;
  }
}

AnswerText::~AnswerText() {
  // A holder of a fresh buffer must not reset the flag, which belongs to the outer one still
  // alive.
  if (!kept_) return;
  // Assigning a new string lets go of an outsized buffer, so one large answer does not occupy
  // memory for the life of the thread.
  if (kept_text.capacity() > kKeptAnswerText) kept_text = std::string();
  kept_text_in_use = false;
}

}  // namespace kolvarine::oapi
