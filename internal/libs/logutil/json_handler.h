#ifndef KOLVARINE_INTERNAL_LIBS_LOGUTIL_JSON_HANDLER_H_
#define KOLVARINE_INTERNAL_LIBS_LOGUTIL_JSON_HANDLER_H_

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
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

// Writes lines to the descriptor of a stdio stream, one system call per line
// (or per batch, below), bypassing the stream's buffer. Any thread may call it.
class StreamWriter final : public LineWriter {
 public:
  explicit StreamWriter(std::FILE* stream) : fd_(fileno(stream)) {}
  void WriteLine(std::string_view line) override;

 private:
  friend class LineBatch;
  // Writes `lines` (whole lines) with as few system calls as the descriptor takes.
  void Write(std::string_view lines);

  // A write of up to PIPE_BUF bytes reaches a pipe or file whole, so short
  // writes need only keep a long one (which may be split) from mixing with them:
  // each thread takes one lock of its stripe, a long write takes every stripe. So
  // short writes of different threads share no memory that they write to.
  static constexpr size_t kStripes = 16;
  struct alignas(64) Stripe {
    std::mutex mu;
  };
  std::array<Stripe, kStripes> stripes_;
  int fd_;
};

// While one lives on a thread, the lines StreamWriters write on that thread are
// kept and written when it ends, together: one system call for the lines of a
// request that runs on its I/O thread rather than one per line. A batch holds at
// most PIPE_BUF bytes (a write that size reaches a pipe whole); a line that would
// make it longer sends the batch first. Batches on one thread nest (the outer one
// writes). The writers must outlive the batch; lines of other LineWriters are not
// held back.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;

  // Called by StreamWriter: whether `line` was kept for the batch of this thread.
  static bool Keep(StreamWriter* writer, std::string_view line);

 private:
  static void Flush();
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
  void HandleWith(const context::Context& ctx, const Record& record,
                  std::span<const Attr> extra) override;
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
