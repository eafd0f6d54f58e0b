/*
 * Takes bearer tokens apart by their shape alone, without verifying or looking up anything.
 * BearerToken cuts the token out of a header value, ClassifyToken names its kind, and
 * ParseServiceToken splits a service token. Tokens and secrets are returned as views into the
 * caller's text.
 */
#include "internal/services/auth/tokens.h"

#include <array>

#include "internal/libs/fn/fn.h"

namespace kolvarine::auth {
namespace {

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
  if (!fn::EqualFold(authorization.substr(0, blank), "Bearer")) return {};
  return fn::TrimSpace(authorization.substr(blank + 1));
}

std::string_view ClassifyToken(std::string_view token) {
  if (token.size() > 2 && token.starts_with("st.")) return "service_token";
  // The fourth slot exposes surplus pieces: "a.b.c.d" counts 4, whereas three slots would give 3
  // with "c.d" as the last piece.
  std::array<std::string_view, 4> pieces;
  if (SplitN(token, '.', pieces) == 3) return "jwt";
  return {};
}

std::optional<ServiceTokenParts> ParseServiceToken(std::string_view token) {
  std::array<std::string_view, 4> pieces;
  // The fourth piece takes any text after the secret, which is how that text gets ignored.
  if (SplitN(token, '.', pieces) < 3 || pieces[0] != "st") return std::nullopt;
  std::optional<uuid::UUID> id = uuid::UUID::Parse(pieces[1]);
  if (!id) return std::nullopt;
  return ServiceTokenParts{*id, pieces[2]};
}

}  // namespace kolvarine::auth
