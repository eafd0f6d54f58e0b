// The assumed-privileges cookie of user-token requests: a valid one lets the user
// act in one project with another actor's privileges; any other one is cleared
// and the request goes on with the user's own.

#include "internal/services/auth/apiauth/authenticator.h"

namespace kolvarine::apiauth {
namespace {

constexpr std::string_view kCookieName = "kolvarine-project-assume-privileges";
constexpr std::string_view kClearingCookie =
    "kolvarine-project-assume-privileges=; Path=/api; Expires=Thu, 01 Jan 1970 00:00:00 GMT; "
    "Max-Age=0; HttpOnly; Secure; SameSite=Strict";

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The first non-empty value of cookie `name` in the "Cookie" headers; a value in
// double quotes loses them.
std::string FirstCookie(const server::Header& header, std::string_view name) {
  for (const std::string& line : header.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const size_t end = rest.find(';');
      std::string_view pair = TrimBlanks(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const size_t eq = pair.find('=');
      if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
      std::string_view value = pair.substr(eq + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (!value.empty()) return std::string(value);
    }
  }
  return {};
}

}  // namespace

void ApiAuthenticator::ApplyAssumedPrivileges(const identity::Identity& caller,
                                              server::ResponseWriter& w, server::Request& r) const {
  std::string token = FirstCookie(r.header, kCookieName);
  if (token.empty()) return;
  auto details = deps_.AssumePrivilege->VerifyAssumePrivilegeToken(
      r.ctx, VerifyTokenOpts{.Token = std::move(token),
                             .TokenVersionID = caller.TokenVersionID,
                             .AuthMethod = caller.AuthMethod,
                             .OrgID = caller.OrgID});
  if (!details) {
    w.header().Add("Set-Cookie", kClearingCookie);
    return;
  }
  r.ctx = identity::WithAssumedPrivilege(
      r.ctx, std::make_shared<const identity::AssumedPrivilegeDetails>(std::move(*details)));
}

}  // namespace kolvarine::apiauth
