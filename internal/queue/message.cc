/*
 * Turns a TaskMessage into JSON text and back. Encoding drops zero numbers and empty texts other
 * than the payload, and decoding leaves the defaults for absent keys, so the two agree. Decoding
 * stops at the first field that does not fit and puts one prefix before the reason.
 */
#include "internal/queue/message.h"

#include <limits>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::queue {

namespace json = boost::json;

namespace {

void PutText(json::object& o, std::string_view key, const std::string& value) {
  if (!value.empty()) o[key] = value;
}
void PutNumber(json::object& o, std::string_view key, int64_t value) {
  if (value != 0) o[key] = value;
}

// An absent key leaves `out` as it was, which for a new TaskMessage is the default. A key that is
// present with another type, null included, is an error.
errutil::Status ReadText(const json::object& o, std::string_view key, std::string& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  if (!v->is_string()) return errutil::Fail(errutil::Errorf("{} is not a text", key));
  out = std::string(v->get_string());
  return {};
}

template <typename Int>
errutil::Status ReadNumber(const json::object& o, std::string_view key, Int& out) {
  const json::value* v = o.if_contains(key);
  if (v == nullptr) return {};
  // Boost.JSON parses 3.0 and 1e3 as doubles, and an integer just above the int64 range as uint64,
  // so these are refused too.
  if (!v->is_int64()) return errutil::Fail(errutil::Errorf("{} is not an integer", key));
  int64_t n = v->get_int64();
  // With a 32-bit int the cast below would cut 4294967296 to 0, so the range is checked first.
  if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) {
    return errutil::Fail(errutil::Errorf("{} is out of range", key));
  }
  out = static_cast<Int>(n);
  return {};
}

errutil::Status Read(const json::object& o, TaskMessage& m) {
  KV_RETURN_IF_ERROR(ReadText(o, "id", m.id));
  KV_RETURN_IF_ERROR(ReadText(o, "type", m.type));
  KV_RETURN_IF_ERROR(ReadText(o, "payload", m.payload));
  KV_RETURN_IF_ERROR(ReadText(o, "queue", m.queue));
  KV_RETURN_IF_ERROR(ReadNumber(o, "maxRetry", m.maxRetry));
  KV_RETURN_IF_ERROR(ReadNumber(o, "retried", m.retried));
  KV_RETURN_IF_ERROR(ReadNumber(o, "timeoutMs", m.timeoutMs));
  KV_RETURN_IF_ERROR(ReadNumber(o, "deadlineMs", m.deadlineMs));
  KV_RETURN_IF_ERROR(ReadText(o, "uniqueKey", m.uniqueKey));
  KV_RETURN_IF_ERROR(ReadNumber(o, "retentionMs", m.retentionMs));
  KV_RETURN_IF_ERROR(ReadText(o, "lastError", m.lastError));
  KV_RETURN_IF_ERROR(ReadNumber(o, "lastFailedAtMs", m.lastFailedAtMs));
  // Checked after all the reads, so an absent key and an empty text fail alike.
  if (m.id.empty()) return errutil::Fail(errutil::Err("no id"));
  if (m.type.empty()) return errutil::Fail(errutil::Err("no type"));
  if (m.queue.empty()) return errutil::Fail(errutil::Err("no queue"));
  return {};
}

}  // namespace

std::string EncodeMessage(const TaskMessage& m) {
  json::object o;
  PutText(o, "id", m.id);
  PutText(o, "type", m.type);
  // Written even when empty, unlike the other texts, so the key is present in each encoded
  // message.
  o["payload"] = m.payload;
  PutText(o, "queue", m.queue);
  PutNumber(o, "maxRetry", m.maxRetry);
  PutNumber(o, "retried", m.retried);
  PutNumber(o, "timeoutMs", m.timeoutMs);
  PutNumber(o, "deadlineMs", m.deadlineMs);
  PutText(o, "uniqueKey", m.uniqueKey);
  PutNumber(o, "retentionMs", m.retentionMs);
  PutText(o, "lastError", m.lastError);
  PutNumber(o, "lastFailedAtMs", m.lastFailedAtMs);
  return jsonenc::Encode(o);
}

errutil::Result<TaskMessage> DecodeMessage(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return errutil::Fail(errutil::Errorf("invalid task message: {}", ec.message()));
  if (!v.is_object()) return errutil::Fail(errutil::Err("invalid task message: not an object"));
  TaskMessage m;
  if (auto read = Read(v.get_object(), m); !read) {
    return errutil::Fail(errutil::Wrap(read.error(), "invalid task message"));
  }
  return m;
}

}  // namespace kolvarine::queue
