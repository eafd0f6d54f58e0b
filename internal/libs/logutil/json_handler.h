#ifndef KOLVARINE_INTERNAL_LIBS_LOGUTIL_JSON_HANDLER_H_
#define KOLVARINE_INTERNAL_LIBS_LOGUTIL_JSON_HANDLER_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/logutil/logger.h"

namespace kolvarine::logutil {

// Where finished lines go. Each call writes one whole line.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void WriteLine(std::string_view line) = 0;
};

// Writes lines to the descriptor of a stdio stream, one system call per line,
// bypassing the stream's buffer. Any thread may call it.
class StreamWriter final : public LineWriter {
 public:
  explicit StreamWriter(std::FILE* stream) : fd_(fileno(stream)) {}
  void WriteLine(std::string_view line) override;

 private:
  std::shared_mutex mu_;  // shared for lines that reach the descriptor whole
  int fd_;
};

// Keeps lines in memory; for tests.
class MemoryWriter final : public LineWriter {
 public:
  void WriteLine(std::string_view line) override;
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The longest text value written whole; a longer one is cut to this many bytes
// (at a character boundary) and followed by "...(cut, <n> bytes in all)".
inline constexpr size_t kMaxValueBytes = 4096;

// Writes each record as one JSON object: time, level, msg, the bound attributes,
// then the record's own.
class JSONHandler final : public Handler {
 public:
  JSONHandler(std::shared_ptr<LineWriter> out, Level min_level);

  bool Enabled(const context::Context& ctx, Level level) const override;
  void Handle(const context::Context& ctx, const Record& record) override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string name) const override;

 private:
  std::shared_ptr<LineWriter> out_;
  Level min_level_;
  // The bound attributes, already encoded (",\"k\":v" pieces), and open groups.
  std::string bound_;
  std::vector<std::string> groups_;
  size_t groups_open_in_bound_ = 0;
};

}  // namespace kolvarine::logutil

#endif  // KOLVARINE_INTERNAL_LIBS_LOGUTIL_JSON_HANDLER_H_
