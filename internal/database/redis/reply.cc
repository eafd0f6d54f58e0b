/*
 * Turns replies into typed values or errors. Each view first goes through Checked, AsBool by way
 * of AsInteger, so a transport error and a server's error reply are out of the way before the kind
 * is judged. Replies are taken by value and their text is moved out.
 */
#include "internal/database/redis/reply.h"

#include <memory>

namespace kolvarine::redis {

using errutil::Err;
using errutil::Fail;
using errutil::Result;

// The view points into message_ and is valid only as long as this error. Without a space find
// gives npos, and the whole text is the code.
std::string_view ServerError::Code() const {
  std::string_view m = message_;
  return m.substr(0, m.find(' '));
}

Err MakeServerError(std::string message) {
  return Err(std::make_shared<const ServerError>(std::move(message)));
}

Result<Reply> CheckReply(Reply reply) {
  if (reply.IsError()) return Fail(MakeServerError(std::move(reply.str)));
  return reply;
}

namespace {
const char* KindName(Reply::Kind k) {
  switch (k) {
    case Reply::Kind::kNil: return "nil";
    case Reply::Kind::kStatus: return "status";
    case Reply::Kind::kError: return "error";
    case Reply::Kind::kInteger: return "integer";
    case Reply::Kind::kString: return "string";
    case Reply::Kind::kArray: return "array";
  }
  return "unknown";
}

// Names the kinds but not the content: AsInteger on a status reply gives "redis: unexpected status
// reply, want integer".
Err Unexpected(const Reply& r, const char* want) {
  return errutil::Errorf("redis: unexpected {} reply, want {}", KindName(r.kind), want);
}

Result<Reply> Checked(Result<Reply> r) {
  if (!r) return r;
  return CheckReply(std::move(*r));
}
}  // namespace

Result<int64_t> AsInteger(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(Reply c, Checked(std::move(r)));
  if (c.kind != Reply::Kind::kInteger) return Fail(Unexpected(c, "integer"));
  return c.integer;
}

Result<std::string> AsString(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(Reply c, Checked(std::move(r)));
  // Both kinds carry text: PING answers with a status, GET with a bulk string.
  if (c.kind != Reply::Kind::kString && c.kind != Reply::Kind::kStatus) {
    return Fail(Unexpected(c, "string"));
  }
  return std::move(c.str);
}

Result<std::optional<std::string>> AsOptionalString(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(Reply c, Checked(std::move(r)));
  // Tested before the kind, which would reject nil. A missing key gives nullopt, a stored empty
  // text an engaged empty string.
  if (c.IsNil()) return std::optional<std::string>();
  if (c.kind != Reply::Kind::kString && c.kind != Reply::Kind::kStatus) {
    return Fail(Unexpected(c, "string"));
  }
  return std::optional<std::string>(std::move(c.str));
}

Result<bool> AsOK(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(Reply c, Checked(std::move(r)));
  if (c.IsNil()) return false;
  if (c.kind == Reply::Kind::kStatus && c.str == "OK") return true;
  // Another status, such as QUEUED within MULTI, is an error and not false.
  return Fail(Unexpected(c, "OK"));
}

Result<bool> AsBool(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(int64_t n, AsInteger(std::move(r)));
  // Counts work too: 3 gives true.
  return n != 0;
}

Result<std::vector<std::string>> AsStrings(Result<Reply> r) {
  KV_ASSIGN_OR_RETURN(Reply c, Checked(std::move(r)));
  if (c.kind != Reply::Kind::kArray) return Fail(Unexpected(c, "array"));
  std::vector<std::string> out;
  out.reserve(c.elements.size());
  for (auto& e : c.elements) {
    if (e.kind == Reply::Kind::kString || e.kind == Reply::Kind::kStatus) {
      out.push_back(std::move(e.str));
    } else if (e.IsNil()) {
      // Keeps positions aligned with the request: a, nil, b gives "a", "", "b". A nil can no
      // longer be told from an empty text.
      out.emplace_back();
    } else {
      // One such element fails the whole call. An error element is reported by its kind only,
      // without the server's text.
      return Fail(Unexpected(e, "string"));
    }
  }
  return out;
}

}  // namespace kolvarine::redis
