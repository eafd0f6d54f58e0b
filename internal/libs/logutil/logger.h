#ifndef KOLVARINE_INTERNAL_LIBS_LOGUTIL_LOGGER_H_
#define KOLVARINE_INTERNAL_LIBS_LOGUTIL_LOGGER_H_

// Structured logging: a Logger hands records to a Handler, which decides whether
// and how they are written. The process has one default logger (set once at start);
// components receive loggers with their own bound attributes.

#include <chrono>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::logutil {

enum class Level : int { kDebug = -4, kInfo = 0, kWarn = 4, kError = 8 };
std::string_view LevelName(Level level);

// One key and its value. Values are JSON values; the helpers below cover the usual
// C++ types, an error (its text) and a duration (as "1.5ms").
struct Attr {
  std::string key;
  boost::json::value value;

  Attr(std::string k, boost::json::value v) : key(std::move(k)), value(std::move(v)) {}
  Attr(std::string k, std::string_view v) : key(std::move(k)), value(boost::json::string(v)) {}
  Attr(std::string k, const char* v) : Attr(std::move(k), std::string_view(v)) {}
  Attr(std::string k, const std::string& v) : Attr(std::move(k), std::string_view(v)) {}
  Attr(std::string k, bool v) : key(std::move(k)), value(v) {}
  Attr(std::string k, int v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  Attr(std::string k, long v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  Attr(std::string k, long long v) : key(std::move(k)), value(static_cast<int64_t>(v)) {}
  Attr(std::string k, unsigned v) : key(std::move(k)), value(static_cast<uint64_t>(v)) {}
  Attr(std::string k, unsigned long v) : key(std::move(k)), value(static_cast<uint64_t>(v)) {}
  Attr(std::string k, unsigned long long v) : key(std::move(k)), value(static_cast<uint64_t>(v)) {}
  Attr(std::string k, double v) : key(std::move(k)), value(v) {}
  Attr(std::string k, const errutil::Err& e)
      : key(std::move(k)), value(boost::json::string(e.Text())) {}
  Attr(std::string k, const errutil::Err* e)
      : key(std::move(k)),
        value(e ? boost::json::value(boost::json::string(e->Text())) : nullptr) {}
};

// A duration in Go's notation: "0s", "850ns", "12.5µs", "1.5ms", "2.25s", "1m30s", "1h2m3s".
std::string FormatDuration(std::chrono::nanoseconds d);
inline Attr DurationAttr(std::string key, std::chrono::nanoseconds d) {
  return Attr(std::move(key), FormatDuration(d));
}

// The attributes a caller hands to a log call: a braced list, or a vector or span
// it holds. Only a parameter type: it views the caller's attributes, which live
// until the call returns, so a line is logged without copying them.
class Attrs {
 public:
  Attrs() = default;
  Attrs(std::initializer_list<Attr> list) : view_(list.begin(), list.size()) {}
  Attrs(std::span<const Attr> view) : view_(view) {}
  Attrs(const std::vector<Attr>& list) : view_(list) {}

  std::span<const Attr> view() const { return view_; }

 private:
  std::span<const Attr> view_;
};

// A record, its message and its attributes are valid only during the call that
// hands them over: they may live in memory of the caller's stack frame. A handler
// that keeps a record copies the message and the values into memory of its own
// (boost::json::value(v, boost::json::storage_ptr())): a plain copy of a JSON
// value shares the memory of the original.
struct Record {
  std::chrono::system_clock::time_point time;
  Level level;
  std::string_view message;
  std::span<const Attr> attrs;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(const context::Context& ctx, Level level) const = 0;
  virtual void Handle(const context::Context& ctx, const Record& record) = 0;
  // Handles `record` with `extra` after its own attributes. The default copies
  // the record; a handler that writes the line itself spares that copy.
  virtual void HandleWith(const context::Context& ctx, const Record& record,
                          std::span<const Attr> extra);
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  virtual std::shared_ptr<Handler> WithGroup(std::string name) const = 0;
};

class Logger {
 public:
  explicit Logger(std::shared_ptr<Handler> handler) : handler_(std::move(handler)) {}

  // A logger whose every line carries `attrs` after the ones bound already.
  Logger With(std::vector<Attr> attrs) const;
  Logger WithGroup(std::string name) const;

  bool Enabled(const context::Context& ctx, Level level) const {
    return handler_->Enabled(ctx, level);
  }
  void Log(const context::Context& ctx, Level level, std::string_view msg, Attrs attrs = {}) const;

  void Debug(std::string_view msg, Attrs attrs = {}) const;
  void Info(std::string_view msg, Attrs attrs = {}) const;
  void Warn(std::string_view msg, Attrs attrs = {}) const;
  void Error(std::string_view msg, Attrs attrs = {}) const;
  void DebugContext(const context::Context& ctx, std::string_view msg, Attrs attrs = {}) const;
  void InfoContext(const context::Context& ctx, std::string_view msg, Attrs attrs = {}) const;
  void WarnContext(const context::Context& ctx, std::string_view msg, Attrs attrs = {}) const;
  void ErrorContext(const context::Context& ctx, std::string_view msg, Attrs attrs = {}) const;

  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
};

// The process default logger. Until SetDefault is called it writes INFO and above
// as JSON lines on standard output.
Logger Default();
void SetDefault(Logger logger);

}  // namespace kolvarine::logutil

#endif  // KOLVARINE_INTERNAL_LIBS_LOGUTIL_LOGGER_H_
