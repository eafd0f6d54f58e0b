/*
 * Writes JSON piece by piece, with every key, value and opening bracket first passing through one
 * comma check. A stack holds one flag per open object or array.
 */
#include "internal/libs/jsonenc/writer.h"

#include <charconv>

#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::jsonenc {

void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // Outside any bracket there is nothing to separate.
  if (first_.empty()) return;
  if (!first_.back()) out_.push_back(',');
  first_.back() = false;
}

Writer& Writer::Open(char c) {
  // Must precede the push, so that the comma is decided by the enclosing level, not the new one.
  Separate();
  out_.push_back(c);
  first_.push_back(true);
  return *this;
}

Writer& Writer::Close(char c) {
  out_.push_back(c);
  first_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view key) {
  Separate();
  AppendString(out_, key);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view value) {
  Separate();
  AppendString(out_, value);
  return *this;
}

Writer& Writer::Int(int64_t value) {
  Separate();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  out_.append(buf, end);
  return *this;
}

Writer& Writer::Bool(bool value) {
  Separate();
  out_ += value ? "true" : "false";
  return *this;
}

}  // namespace kolvarine::jsonenc
