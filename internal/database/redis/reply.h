#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_REPLY_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_REPLY_H_

// What a command answers, as a plain value, and the small typed views callers
// use to read one ("an integer", "a bulk text or nil", "OK").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::redis {

// A command: its name and arguments, each sent as one binary-safe bulk string.
using Args = std::vector<std::string>;

struct Reply {
  enum class Kind { kNil, kStatus, kError, kInteger, kString, kArray };

  Kind kind = Kind::kNil;
  std::string str;          // kStatus, kError, kString
  int64_t integer = 0;      // kInteger
  std::vector<Reply> elements;  // kArray

  static Reply Nil() { return Reply{}; }
  static Reply Status(std::string s) { return Reply{Kind::kStatus, std::move(s), 0, {}}; }
  static Reply Error(std::string s) { return Reply{Kind::kError, std::move(s), 0, {}}; }
  static Reply Integer(int64_t n) { return Reply{Kind::kInteger, {}, n, {}}; }
  static Reply String(std::string s) { return Reply{Kind::kString, std::move(s), 0, {}}; }
  static Reply Array(std::vector<Reply> e) { return Reply{Kind::kArray, {}, 0, std::move(e)}; }

  bool IsNil() const { return kind == Kind::kNil; }
  bool IsError() const { return kind == Kind::kError; }
};

// An error answered by the server ("WRONGTYPE Operation against a key ...").
// Its text is the server's text, unchanged.
class ServerError : public errutil::ErrorBase {
 public:
  explicit ServerError(std::string message) : message_(std::move(message)) {}
  std::string Text() const override { return message_; }
  // The first word: "ERR", "WRONGTYPE", "MOVED", ...
  std::string_view Code() const;

 private:
  std::string message_;
};

errutil::Err MakeServerError(std::string message);

// The reply itself, or its server error as an Err.
errutil::Result<Reply> CheckReply(Reply reply);

// Typed views. Each passes an error through and fails on a reply of another kind.
errutil::Result<int64_t> AsInteger(errutil::Result<Reply> r);
// A bulk or status text; nil is a failure.
errutil::Result<std::string> AsString(errutil::Result<Reply> r);
// A bulk text, or nullopt for nil.
errutil::Result<std::optional<std::string>> AsOptionalString(errutil::Result<Reply> r);
// Status "OK" gives true, nil gives false (SET NX that did not set).
errutil::Result<bool> AsOK(errutil::Result<Reply> r);
// Integer 1 gives true, 0 false.
errutil::Result<bool> AsBool(errutil::Result<Reply> r);
// An array of bulk texts (nil entries become empty).
errutil::Result<std::vector<std::string>> AsStrings(errutil::Result<Reply> r);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_REPLY_H_
