/*
 * Turns log calls into records for a handler and formats durations as text. The methods named
 * after a level all end in Log, which asks the handler about the level before it reads the clock
 * and builds a record that only views the caller's message and attributes. With and WithGroup
 * leave their logger unchanged and return one with a derived handler. The default logger sits in
 * one slot guarded by a mutex, and callers receive a copy of it.
 */
#include "internal/libs/logutil/logger.h"

#include <charconv>
#include <cstdio>
#include <mutex>

#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::logutil {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "DEBUG";
    case Level::kInfo:
      return "INFO";
    case Level::kWarn:
      return "WARN";
    case Level::kError:
      return "ERROR";
  }
  // Reached only by a value that is none of the enumerators, which a cast to Level can produce.
  return "INFO";
}

namespace {

void AppendUnsigned(std::string& out, uint64_t v) {
  // The largest uint64_t, 18446744073709551615, has 20 digits, so to_chars cannot run out of room
  // and its error code needs no check.
  char digits[20];
  char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// Appends `whole`, then `frac` (a fraction of `digits` decimals, at most 9)
// without trailing zeros. No temporary strings: a request log line formats one
// duration per request.
void AppendFraction(std::string& out, uint64_t whole, uint64_t frac, int digits) {
  AppendUnsigned(out, whole);
  if (frac == 0) return;
  char text[9];
  // Filling from the right keeps the zeros at the front of the fraction: 34 with 3 digits becomes
  // "034", so 12034ns prints as 12.034µs.
  for (int i = digits - 1; i >= 0; --i) {
    text[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  int len = digits;
  while (len > 0 && text[len - 1] == '0') --len;
  out += '.';
  out.append(text, static_cast<size_t>(len));
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  // Negating the smallest int64_t would overflow, so one is added before the negation and again
  // afterwards, in unsigned arithmetic: -5 gives 4 + 1 = 5.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (ns < 0) out += '-';
  if (u < 1000) {
    AppendUnsigned(out, u);
    out += "ns";
  } else if (u < 1000'000) {
    AppendFraction(out, u / 1000, u % 1000, 3);
    out += "µs";
  } else if (u < 1000'000'000) {
    AppendFraction(out, u / 1000'000, u % 1000'000, 6);
    out += "ms";
  } else {
    uint64_t secs = u / 1000'000'000;
    uint64_t frac = u % 1000'000'000;
    uint64_t hours = secs / 3600, minutes = (secs / 60) % 60;
    secs %= 60;
    if (hours > 0) {
      AppendUnsigned(out, hours);
      out += 'h';
    }
    // Once hours are written, minutes follow even when they are zero: 3600s gives 1h0m0s.
    if (hours > 0 || minutes > 0) {
      AppendUnsigned(out, minutes);
      out += 'm';
    }
    AppendFraction(out, secs, frac, 9);
    out += "s";
  }
  return out;
}

void Handler::HandleWith(const context::Context& ctx, const Record& record,
                         std::span<const Attr> extra) {
  if (extra.empty()) return Handle(ctx, record);
  // The new record only views this vector, so it has to stay alive until Handle returns.
  std::vector<Attr> all(record.attrs.begin(), record.attrs.end());
  all.insert(all.end(), extra.begin(), extra.end());
  Handle(ctx, Record{record.time, record.level, record.message, all});
}

Logger Logger::With(std::vector<Attr> attrs) const {
  if (attrs.empty()) return *this;
  return Logger(handler_->WithAttrs(std::move(attrs)));
}

Logger Logger::WithGroup(std::string name) const {
  if (name.empty()) return *this;
  return Logger(handler_->WithGroup(std::move(name)));
}

void Logger::Log(const context::Context& ctx, Level level, std::string_view msg,
                 Attrs attrs) const {
  if (!handler_->Enabled(ctx, level)) return;
  handler_->Handle(ctx, Record{std::chrono::system_clock::now(), level, msg, attrs.view()});
}

void Logger::Debug(std::string_view msg, Attrs attrs) const {
  Log(context::Context::Background(), Level::kDebug, msg, attrs);
}
void Logger::Info(std::string_view msg, Attrs attrs) const {
  Log(context::Context::Background(), Level::kInfo, msg, attrs);
}
void Logger::Warn(std::string_view msg, Attrs attrs) const {
  Log(context::Context::Background(), Level::kWarn, msg, attrs);
}
void Logger::Error(std::string_view msg, Attrs attrs) const {
  Log(context::Context::Background(), Level::kError, msg, attrs);
}
void Logger::DebugContext(const context::Context& ctx, std::string_view msg, Attrs attrs) const {
  Log(ctx, Level::kDebug, msg, attrs);
}
void Logger::InfoContext(const context::Context& ctx, std::string_view msg, Attrs attrs) const {
  Log(ctx, Level::kInfo, msg, attrs);
}
void Logger::WarnContext(const context::Context& ctx, std::string_view msg, Attrs attrs) const {
  Log(ctx, Level::kWarn, msg, attrs);
}
void Logger::ErrorContext(const context::Context& ctx, std::string_view msg, Attrs attrs) const {
  Log(ctx, Level::kError, msg, attrs);
}

namespace {

std::mutex& DefaultMutex() {
  static std::mutex mu;
  return mu;
}

Logger& DefaultSlot() {
  // Built on the first call rather than at program start, so code that logs during static
  // initialisation finds it ready.
  static Logger logger(
      std::make_shared<JSONHandler>(std::make_shared<StreamWriter>(stdout), Level::kInfo));
  return logger;
}

}  // namespace

Logger Default() {
  // The returned copy is made while the lock is held, so it cannot race with the assignment in
  // SetDefault. Copies handed out earlier keep their old handler.
  std::lock_guard lock(DefaultMutex());
  return DefaultSlot();
}

void SetDefault(Logger logger) {
  std::lock_guard lock(DefaultMutex());
  DefaultSlot() = std::move(logger);
}

}  // namespace kolvarine::logutil
