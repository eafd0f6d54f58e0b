#include "internal/libs/logutil/json_handler.h"

#include <unistd.h>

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

void StreamWriter::WriteLine(std::string_view line) {
  // A write of up to PIPE_BUF bytes reaches a pipe or file whole, so such lines
  // from several threads never mix and need only a shared lock; a longer line may
  // be split, and writes alone.
  std::shared_lock<std::shared_mutex> shared(mu_, std::defer_lock);
  std::unique_lock<std::shared_mutex> alone(mu_, std::defer_lock);
  if (line.size() <= PIPE_BUF) {
    shared.lock();
  } else {
    alone.lock();
  }
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the line is lost, the process goes on
    line.remove_prefix(static_cast<size_t>(n));
  }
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

void JSONHandler::Handle(const context::Context&, const Record& record) {
  std::string line;
  line.reserve(256);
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
  if (!record.attrs.empty()) {
    for (size_t i = groups_open_in_bound_; i < groups_.size(); ++i) {
      line += ',';
      jsonenc::AppendString(line, groups_[i]);
      line += ":{";
      ++open;
    }
    bool first_in_group = open > groups_open_in_bound_;
    for (const Attr& attr : record.attrs) {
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
