#include "internal/libs/logutil/json_handler.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::logutil {
namespace {

// RFC 3339 with milliseconds and the local zone offset ("Z" in UTC). The part up
// to the seconds and the offset are made once a second per thread.
void AppendTime(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  thread_local std::time_t cached_secs = -1;
  thread_local std::string cached_prefix, cached_offset;
  if (secs != cached_secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    cached_prefix = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    long offset = tm.tm_gmtoff;
    if (offset == 0) {
      cached_offset.assign(1, 'Z');
    } else {
      char sign = offset < 0 ? '-' : '+';
      if (offset < 0) offset = -offset;
      cached_offset = fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset / 60) % 60);
    }
    cached_secs = secs;
  }
  const char digits[3] = {static_cast<char>('0' + millis / 100),
                          static_cast<char>('0' + millis / 10 % 10),
                          static_cast<char>('0' + millis % 10)};
  out.append(cached_prefix).append(digits, 3).append(cached_offset);
}

// A text longer than kMaxValueBytes is cut at a character boundary, and says so.
void AppendValue(std::string& out, const boost::json::value& value) {
  if (!value.is_string() || value.get_string().size() <= kMaxValueBytes) {
    return jsonenc::Append(out, value);
  }
  std::string_view text = value.get_string();
  size_t cut = kMaxValueBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  jsonenc::AppendString(
      out, fmt::format("{}...(cut, {} bytes in all)", text.substr(0, cut), text.size()));
}

void AppendAttr(std::string& out, const Attr& attr) {
  out += ',';
  jsonenc::AppendString(out, attr.key);
  out += ':';
  AppendValue(out, attr.value);
}

}  // namespace

namespace {

// A number of the calling thread's own, to choose its lock stripe.
size_t StripeOfThisThread() {
  static std::atomic<size_t> next{0};
  thread_local size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine;
}

}  // namespace

void StreamWriter::WriteLine(std::string_view line) {
  if (!LineBatch::Keep(this, line)) Write(line);
}

void StreamWriter::Write(std::string_view lines) {
  std::array<std::unique_lock<std::mutex>, kStripes> held;
  if (lines.size() <= PIPE_BUF) {
    held[0] = std::unique_lock(stripes_[StripeOfThisThread() % kStripes].mu);
  } else {
    // In order, as every long write does: two of them never wait on each other.
    for (size_t i = 0; i < kStripes; ++i) held[i] = std::unique_lock(stripes_[i].mu);
  }
  while (!lines.empty()) {
    ssize_t n = ::write(fd_, lines.data(), lines.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the lines are lost, the process goes on
    lines.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

// The batch of the calling thread.
struct BatchState {
  int depth = 0;
  StreamWriter* writer = nullptr;  // whose lines `lines` holds
  std::string lines;
};
thread_local BatchState batch;

}  // namespace

LineBatch::LineBatch() { ++batch.depth; }

LineBatch::~LineBatch() {
  if (--batch.depth == 0) Flush();
}

bool LineBatch::Keep(StreamWriter* writer, std::string_view line) {
  if (batch.depth == 0) return false;
  if (batch.writer != writer || batch.lines.size() + line.size() > PIPE_BUF) Flush();
  if (line.size() > PIPE_BUF) return false;
  batch.writer = writer;
  batch.lines.append(line);
  return true;
}

void LineBatch::Flush() {
  if (batch.writer != nullptr && !batch.lines.empty()) batch.writer->Write(batch.lines);
  batch.writer = nullptr;
  batch.lines.clear();
}

void MemoryWriter::WriteLine(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemoryWriter::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

JSONHandler::JSONHandler(std::shared_ptr<LineWriter> out, Level min_level)
    : out_(std::move(out)), min_level_(min_level) {}

bool JSONHandler::Enabled(const context::Context&, Level level) const {
  return static_cast<int>(level) >= static_cast<int>(min_level_);
}

void JSONHandler::Handle(const context::Context& ctx, const Record& record) {
  HandleWith(ctx, record, {});
}

void JSONHandler::HandleWith(const context::Context&, const Record& record,
                             std::span<const Attr> extra) {
  // Each thread formats into a buffer of its own, kept from line to line; a
  // handler that logs while a line is being formatted on its thread (a value
  // whose conversion logs) gets a fresh one.
  thread_local std::string kept;
  thread_local bool kept_in_use = false;
  std::string fresh;
  std::string& line = kept_in_use ? fresh : kept;
  bool took_kept = !kept_in_use;
  kept_in_use = true;
  struct Release {
    bool took;
    ~Release() {
      if (took) kept_in_use = false;
    }
  } release{took_kept};
  if (line.capacity() > 64 << 10) line = std::string();
  line.clear();
  line += "{\"time\":\"";
  AppendTime(line, record.time);
  line += "\",\"level\":\"";
  line += LevelName(record.level);
  line += "\",\"msg\":";
  jsonenc::AppendString(line, record.message);
  line += bound_;
  // Groups opened after the last bound attribute hold the record's own attributes;
  // an empty group is left out altogether.
  size_t open = groups_open_in_bound_;
  if (!record.attrs.empty() || !extra.empty()) {
    for (size_t i = groups_open_in_bound_; i < groups_.size(); ++i) {
      line += ',';
      jsonenc::AppendString(line, groups_[i]);
      line += ":{";
      ++open;
    }
    bool first_in_group = open > groups_open_in_bound_;
    for (std::span<const Attr> attrs : {std::span<const Attr>(record.attrs), extra}) {
      for (const Attr& attr : attrs) {
        if (first_in_group) {
          jsonenc::AppendString(line, attr.key);
          line += ':';
          AppendValue(line, attr.value);
          first_in_group = false;
        } else {
          AppendAttr(line, attr);
        }
      }
    }
  }
  for (size_t i = 0; i < open; ++i) line += '}';
  line += "}\n";
  out_->WriteLine(line);
}

std::shared_ptr<Handler> JSONHandler::WithAttrs(std::vector<Attr> attrs) const {
  auto h = std::make_shared<JSONHandler>(*this);
  if (attrs.empty()) return h;
  bool first_in_group = false;
  for (size_t i = h->groups_open_in_bound_; i < h->groups_.size(); ++i) {
    h->bound_ += ',';
    jsonenc::AppendString(h->bound_, h->groups_[i]);
    h->bound_ += ":{";
    first_in_group = true;
  }
  h->groups_open_in_bound_ = h->groups_.size();
  for (const Attr& attr : attrs) {
    if (first_in_group) {
      jsonenc::AppendString(h->bound_, attr.key);
      h->bound_ += ':';
      AppendValue(h->bound_, attr.value);
      first_in_group = false;
    } else {
      AppendAttr(h->bound_, attr);
    }
  }
  return h;
}

std::shared_ptr<Handler> JSONHandler::WithGroup(std::string name) const {
  auto h = std::make_shared<JSONHandler>(*this);
  h->groups_.push_back(std::move(name));
  return h;
}

}  // namespace kolvarine::logutil
