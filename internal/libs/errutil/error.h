#ifndef KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERROR_H_
#define KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERROR_H_

// The application error: what a route answers with. It carries the kind (`name`),
// the HTTP status, the message shown to the client, optional details and the cause.
// It converts to an Err, so it travels through Result/Status like any error and
// stays reachable with Err::As<Error>() under any number of wrappers.

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <boost/json/value.hpp>

#include "internal/libs/errutil/err.h"

namespace kolvarine::errutil {

class Error final : public ErrorBase {
 public:
  Error() = default;
  Error(std::string name, int status, std::string message)
      : name_(std::move(name)), status_(status), message_(std::move(message)) {}

  // Builders: each sets one field and returns the same error.
  Error& WithName(std::string name) {
    name_ = std::move(name);
    return *this;
  }
  Error& WithStatus(int status) {
    status_ = status;
    return *this;
  }
  Error& WithMessage(std::string message) {
    message_ = std::move(message);
    return *this;
  }
  // Shown to the client only when it is a JSON object.
  Error& WithDetails(boost::json::value details) {
    details_ = std::move(details);
    return *this;
  }
  Error& WithErr(Err cause) {
    cause_ = std::move(cause);
    return *this;
  }
  // The cause becomes a formatted plain error.
  template <typename... Args>
  Error& WithErrf(fmt::format_string<Args...> format, Args&&... args) {
    cause_ = Errorf(format, std::forward<Args>(args)...);
    return *this;
  }
  // The cause becomes "<formatted context>: <cause>", keeping `cause` reachable.
  template <typename... Args>
  Error& WithErrf(Err cause, fmt::format_string<Args...> format, Args&&... args) {
    cause_ = Wrapf(std::move(cause), format, std::forward<Args>(args)...);
    return *this;
  }

  const std::string& name() const { return name_; }
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  const boost::json::value& details() const { return details_; }
  const Err* err() const { return cause_ ? &*cause_ : nullptr; }

  // The message, then ": " and the cause's text when there is a cause.
  std::string Text() const override;
  const Err* Cause() const override { return err(); }

  // An Err holding a copy of this error.
  Err ToErr() const;
  operator Err() const { return ToErr(); }  // NOLINT: an Error is an error value.

 private:
  std::string name_;
  int status_ = 0;
  std::string message_;
  boost::json::value details_;
  std::optional<Err> cause_;
};

inline std::unexpected<Err> Fail(const Error& e) { return std::unexpected<Err>(e.ToErr()); }

// The kinds. Each takes a format text and its arguments, giving the message.
template <typename... Args>
Error BadRequest(fmt::format_string<Args...> format, Args&&... args) {
  return Error("BadRequest", 400, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error Unauthorized(fmt::format_string<Args...> format, Args&&... args) {
  return Error("UnauthorizedError", 401, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error Forbidden(fmt::format_string<Args...> format, Args&&... args) {
  return Error("ForbiddenError", 403, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error NotFound(fmt::format_string<Args...> format, Args&&... args) {
  return Error("NotFound", 404, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error InternalServer(fmt::format_string<Args...> format, Args&&... args) {
  return Error("InternalServerError", 500, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
Error DatabaseErr(fmt::format_string<Args...> format, Args&&... args) {
  return Error("DatabaseError", 500, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace kolvarine::errutil

#endif  // KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERROR_H_
