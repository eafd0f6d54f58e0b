#ifndef KOLVARINE_INTERNAL_QUEUE_LOG_ADAPTER_H_
#define KOLVARINE_INTERNAL_QUEUE_LOG_ADAPTER_H_

// How the worker pool logs: Debug, Info, Warn, Error and Fatal calls become
// DEBUG, INFO, WARN, ERROR and ERROR lines of the service's logger, whose message
// is the arguments printed together. Lines below the pool's level are dropped.
// Fatal never ends the process: the pool reports, the run decides.

#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "internal/libs/logutil/logger.h"

namespace kolvarine::queue {

class LogAdapter {
 public:
  LogAdapter(logutil::Logger logger, logutil::Level min_level)
      : logger_(std::move(logger)), min_level_(min_level) {}

  template <typename... Args>
  void Debug(const Args&... args) const {
    Log(logutil::Level::kDebug, args...);
  }
  template <typename... Args>
  void Info(const Args&... args) const {
    Log(logutil::Level::kInfo, args...);
  }
  template <typename... Args>
  void Warn(const Args&... args) const {
    Log(logutil::Level::kWarn, args...);
  }
  template <typename... Args>
  void Error(const Args&... args) const {
    Log(logutil::Level::kError, args...);
  }
  template <typename... Args>
  void Fatal(const Args&... args) const {
    Log(logutil::Level::kError, args...);
  }

 private:
  template <typename... Args>
  void Log(logutil::Level level, const Args&... args) const {
    const auto ctx = context::Context::Background();
    if (level < min_level_ || !logger_.Enabled(ctx, level)) return;
    std::string message;
    (fmt::format_to(std::back_inserter(message), "{}", args), ...);
    logger_.Log(ctx, level, message);
  }

  logutil::Logger logger_;
  logutil::Level min_level_;
};

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_LOG_ADAPTER_H_
