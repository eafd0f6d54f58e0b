/*
 * Implements the header list, the request's path and query lookups, and the composition of
 * middlewares. Header keeps fields in order in fields_, of which the first size_ are live; slots
 * beyond that are spare, and Add refills them before growing the vector. Query lookups scan
 * raw_query afresh on each call, splitting it first and decoding afterwards.
 */
#include "internal/server/http.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#include "internal/libs/hex/hex.h"

namespace kolvarine::server {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // Sizes are compared first, since strncasecmp over a.size() characters would otherwise accept a
  // mere prefix of b or run past its end.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Header& Header::operator=(const Header& other) {
  // Without this check, Clear would empty the source before it is copied.
  if (this == &other) return *this;
  Clear();
  for (const auto& [name, value] : other.Fields()) Add(name, value);
  return *this;
}

Header& Header::operator=(Header&& other) noexcept {
  if (this == &other) return *this;
  fields_ = std::move(other.fields_);
  // The vector's slots are gone from other, so its count must drop to 0 with them.
  size_ = std::exchange(other.size_, 0);
  other.fields_.clear();
  return *this;
}

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : Fields()) {
    if (SameName(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : Fields()) {
    if (SameName(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  for (const auto& field : Fields()) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

void Header::Set(std::string_view name, std::string_view value) {
  auto end = fields_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto it = std::find_if(fields_.begin(), end,
                         [&](const Field& field) { return SameName(field.first, name); });
  if (it == end) return Add(name, value);
  it->second.assign(value);
  // Later values of the same name go; the first keeps its place.
  auto kept = std::remove_if(std::next(it), end,
                             [&](const Field& field) { return SameName(field.first, name); });
  // With A:1, B:2, a:3, setting A to 9 leaves A:9, B:2 and size_ 2. The first field also keeps its
  // original spelling of the name.
  size_ = static_cast<size_t>(kept - fields_.begin());
}

void Header::Add(std::string_view name, std::string_view value) {
  if (size_ == fields_.size()) {
    fields_.emplace_back(std::string(name), std::string(value));
  } else {
    fields_[size_].first.assign(name);
    fields_[size_].second.assign(value);
  }
  ++size_;
}

void Header::Del(std::string_view name) {
  auto end = fields_.begin() + static_cast<std::ptrdiff_t>(size_);
  auto kept = std::remove_if(fields_.begin(), end,
                             [&](const Field& field) { return SameName(field.first, name); });
  // Only the count shrinks; the slots behind it stay allocated for a later Add.
  size_ = static_cast<size_t>(kept - fields_.begin());
}

// An unknown name gives an empty string, so callers cannot tell it from an empty value.
std::string Request::PathParam(std::string_view name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? std::string() : it->second;
}

// nullopt means no usable value was found, while "?a" or "?a=" gives an empty string for a. With
// repeated names the first decodable value wins.
std::optional<std::string> Request::Query(std::string_view name) const {
  auto values = QueryValues(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

namespace {

// Decodes one key or value of a form-encoded query: "+" stands for a space, as
// browsers and most clients send it. Nothing when a "%" is not followed by two
// hex digits.
std::optional<std::string> DecodeQueryComponent(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c != '%') {
      out.push_back(c);
    } else {
      // Both digits must exist: "%4" has size 2 and fails as 0 + 2 >= 2, while "%41" goes on to 4
      // * 16 + 1 = 65, the letter A.
      if (i + 2 >= in.size()) return std::nullopt;
      int hi = hex::DigitValue(in[i + 1]);
      int lo = hex::DigitValue(in[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  std::string_view rest = raw_query;
  // A pair that cannot be decoded is skipped on its own, so one bad escape does
  // not hide the other parameters.
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    // Splitting at the first "=" makes "a=b=c" the key a with value "b=c". An encoded "%3D" or
    // "%26" is decoded only after the splits, so it stays data.
    size_t eq = pair.find('=');
    auto key = DecodeQueryComponent(pair.substr(0, eq));
    if (!key || *key != name) continue;
    auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                              : DecodeQueryComponent(pair.substr(eq + 1));
    // For the name a, "a=1&&a&a=%zz&b=2" yields "1" and "": the empty pair, the bad escape and the
    // other key are passed over.
    if (value) out.push_back(std::move(*value));
  }
  return out;
}

Handler Chain(const std::vector<Middleware>& middlewares, Handler last) {
  Handler h = std::move(last);
  // Wrapping from the back makes the first middleware the outermost: {A, B} gives A(B(last)). An
  // empty list returns last unchanged.
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace kolvarine::server
