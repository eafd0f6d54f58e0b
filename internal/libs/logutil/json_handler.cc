#include "internal/libs/logutil/json_handler.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::logutil {
namespace {

// RFC 3339 with milliseconds and the local zone offset ("Z" in UTC).
void AppendTime(std::string& out, std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    --secs;
  }
  std::tm tm{};
  localtime_r(&secs, &tm);
  out += fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  long offset = tm.tm_gmtoff;
  if (offset == 0) {
    out += 'Z';
    return;
  }
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset / 60) % 60);
}

void AppendAttr(std::string& out, const Attr& attr) {
  out += ',';
  jsonenc::AppendString(out, attr.key);
  out += ':';
  jsonenc::Append(out, attr.value);
}

}  // namespace

void StreamWriter::WriteLine(std::string_view line) {
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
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
        jsonenc::Append(line, attr.value);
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
      jsonenc::Append(h->bound_, attr.value);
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
