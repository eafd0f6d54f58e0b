// The library's error: a message text. Results are values, never exceptions.
#ifndef TAVREL_ERROR_H_
#define TAVREL_ERROR_H_

#include <expected>
#include <string>
#include <utility>

namespace tavrel {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace tavrel

#endif  // TAVREL_ERROR_H_
