#include "internal/services/auth/tokens.h"

#include <array>

namespace kolvarine::auth {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view s) {
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Splits at `sep` into at most `N` pieces, the last taking the rest; returns how
// many there are.
template <size_t N>
size_t SplitN(std::string_view s, char sep, std::array<std::string_view, N>& pieces) {
  size_t n = 0;
  while (n + 1 < N) {
    size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    pieces[n++] = s.substr(0, at);
    s.remove_prefix(at + 1);
  }
  pieces[n++] = s;
  return n;
}

}  // namespace

std::string_view BearerToken(std::string_view authorization) {
  size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos) return {};
  if (!EqualFold(authorization.substr(0, blank), "Bearer")) return {};
  return Trim(authorization.substr(blank + 1));
}

std::string_view ClassifyToken(std::string_view token) {
  if (token.size() > 2 && token.starts_with("st.")) return "service_token";
  std::array<std::string_view, 4> pieces;
  if (SplitN(token, '.', pieces) == 3) return "jwt";
  return {};
}

std::optional<ServiceTokenParts> ParseServiceToken(std::string_view token) {
  std::array<std::string_view, 4> pieces;
  if (SplitN(token, '.', pieces) < 3 || pieces[0] != "st") return std::nullopt;
  std::optional<uuid::UUID> id = uuid::UUID::Parse(pieces[1]);
  if (!id) return std::nullopt;
  return ServiceTokenParts{*id, pieces[2]};
}

}  // namespace kolvarine::auth
