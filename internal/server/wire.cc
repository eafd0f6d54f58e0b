#include "internal/server/wire.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/status.hpp>

namespace kolvarine::server {
namespace {

namespace beast = boost::beast;

// The "Date" field value for now, such as "Thu, 31 Dec 2026 10:00:00 GMT". Made
// once a second per thread.
const std::string& HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    cached = fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                         kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_at = now;
  }
  return cached;
}

// The characters a field name (a token) may hold.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  for (char c : std::string_view("\"(),/:;<=>?@[\\]{}")) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// The fields the server frames itself; the handler's own are dropped.
bool IsFramingField(std::string_view name) {
  switch (name.size()) {
    case 10:
      return beast::iequals(name, "Connection");
    case 14:
      return beast::iequals(name, "Content-Length");
    case 17:
      return beast::iequals(name, "Transfer-Encoding");
    default:
      return false;
  }
}

bool IsLineBreakOrNul(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// Whether `text` holds a CR, LF or NUL. Every answer's header values pass here,
// so it looks at eight bytes at a time for any byte below 0x0E first.
bool HasLineBreakOrNul(std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (((word - kOnes * 0x0E) & ~word & kHighBits) == 0) continue;
    for (size_t j = i; j < i + 8; ++j) {
      if (IsLineBreakOrNul(text[j])) return true;
    }
  }
  for (; i < text.size(); ++i) {
    if (IsLineBreakOrNul(text[i])) return true;
  }
  return false;
}

void AppendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  out.append(value);
  out.append("\r\n");
}

}  // namespace

std::string FormatEndpoint(const boost::asio::ip::tcp::endpoint& ep) {
  std::string ip = ep.address().to_string();
  if (ep.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(ep.port());
}

bool SafeField(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!kTokenChars[c]) return false;
  }
  return !HasLineBreakOrNul(value);
}

void AppendHead(std::string& out, int status, const Header& header, const Framing& framing) {
  out.append(framing.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out.append(std::to_string(status));
  out.push_back(' ');
  auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  out.append(reason.data(), reason.size());
  out.append("\r\n");
  bool dated = false;
  for (const auto& [name, value] : header.Fields()) {
    if (IsFramingField(name) || !SafeField(name, value)) continue;
    dated = dated || (name.size() == 4 && beast::iequals(name, "Date"));
    AppendField(out, name, value);
  }
  if (!dated) AppendField(out, "Date", HttpDate());
  if (framing.content_length)
    AppendField(out, "Content-Length", std::to_string(*framing.content_length));
  // HTTP/1.1 keeps the connection unless told; HTTP/1.0 closes it unless told.
  if (framing.version == 10 && framing.keep_alive) AppendField(out, "Connection", "keep-alive");
  if (framing.version != 10 && !framing.keep_alive) AppendField(out, "Connection", "close");
  out.append("\r\n");
}

}  // namespace kolvarine::server
