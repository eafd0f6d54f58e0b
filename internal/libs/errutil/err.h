#ifndef KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERR_H_
#define KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERR_H_

// Errors are values. An Err is a cheap, immutable handle to an error: a text and,
// optionally, the cause it wraps. Lower layers wrap with a context text in front
// ("kms start: " + cause); the causes stay reachable through As<T>() and Is().

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace kolvarine::errutil {

class Err;

// The interface every error kind implements. Custom kinds (the application Error,
// a validation error list) derive from it.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  // The full text, causes included.
  virtual std::string Text() const = 0;
  // The wrapped cause, or nullptr.
  virtual const Err* Cause() const { return nullptr; }
};

class Err {
 public:
  // A plain error whose text is `text`.
  explicit Err(std::string text);
  // An error of a custom kind.
  explicit Err(std::shared_ptr<const ErrorBase> impl) : impl_(std::move(impl)) {}

  std::string Text() const { return impl_->Text(); }
  const Err* Cause() const { return impl_->Cause(); }
  const ErrorBase& Base() const { return *impl_; }

  // The first error in the chain (this one, then its causes) of kind T, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Err* e = this; e != nullptr; e = e->Cause()) {
      if (auto* t = dynamic_cast<const T*>(e->impl_.get())) return t;
    }
    return nullptr;
  }

  // Whether `target` (the very same error value) is in the chain.
  bool Is(const Err& target) const;

 private:
  std::shared_ptr<const ErrorBase> impl_;
};

// An error whose text is "<context>: <cause text>", keeping the cause reachable.
Err Wrap(Err cause, std::string_view context);

// fmt-formatted plain error.
template <typename... Args>
Err Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Err(fmt::format(format, std::forward<Args>(args)...));
}

// fmt-formatted context, then ": " and the cause.
template <typename... Args>
Err Wrapf(Err cause, fmt::format_string<Args...> format, Args&&... args) {
  return Wrap(std::move(cause), fmt::format(format, std::forward<Args>(args)...));
}

template <typename T>
using Result = std::expected<T, Err>;
using Status = std::expected<void, Err>;

inline std::unexpected<Err> Fail(Err e) { return std::unexpected<Err>(std::move(e)); }

// Returns the error of a Result or Status to the caller when there is one.
#define KV_RETURN_IF_ERROR(expr)                                               \
  do {                                                                         \
    if (auto kv_status_ = (expr); !kv_status_) {                               \
      return ::std::unexpected<::kolvarine::errutil::Err>(kv_status_.error()); \
    }                                                                          \
  } while (0)

// Declares or assigns `lhs` from a Result, or returns its error to the caller:
//
//   KV_ASSIGN_OR_RETURN(auto rows, conn.Query(ctx, sql, args));
//   KV_ASSIGN_OR_RETURN(options.key, ReadKey(path), "reading the key");
//
// With a third argument the error returned is "<text>: <cause>" (Wrap). `lhs` may
// not hold an unparenthesised comma (no structured bindings).
#define KV_ASSIGN_OR_RETURN(...)                                                                  \
  KV_ASSIGN_OR_RETURN_PICK_(__VA_ARGS__, KV_ASSIGN_OR_RETURN_WRAP_, KV_ASSIGN_OR_RETURN_PLAIN_, ) \
  (__VA_ARGS__)

#define KV_ASSIGN_OR_RETURN_PICK_(a, b, c, chosen, ...) chosen
#define KV_ASSIGN_OR_RETURN_PLAIN_(lhs, expr)                                    \
  KV_ASSIGN_OR_RETURN_IMPL_(KV_ERRUTIL_CONCAT_(kv_result_, __LINE__), lhs, expr, \
                            ::std::move(kv_err_))
#define KV_ASSIGN_OR_RETURN_WRAP_(lhs, expr, text)                               \
  KV_ASSIGN_OR_RETURN_IMPL_(KV_ERRUTIL_CONCAT_(kv_result_, __LINE__), lhs, expr, \
                            ::kolvarine::errutil::Wrap(::std::move(kv_err_), text))
#define KV_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, expr, returned)        \
  auto tmp = (expr);                                               \
  if (!tmp) {                                                      \
    ::kolvarine::errutil::Err kv_err_ = ::std::move(tmp).error();  \
    return ::std::unexpected<::kolvarine::errutil::Err>(returned); \
  }                                                                \
  lhs = ::std::move(*tmp)
#define KV_ERRUTIL_CONCAT_(a, b) KV_ERRUTIL_CONCAT_INNER_(a, b)
#define KV_ERRUTIL_CONCAT_INNER_(a, b) a##b

}  // namespace kolvarine::errutil

#endif  // KOLVARINE_INTERNAL_LIBS_ERRUTIL_ERR_H_
