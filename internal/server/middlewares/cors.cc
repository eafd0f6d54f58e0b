/*
 * Turns comma-separated settings into a cross-origin policy and applies it to requests. The header
 * strings and the origin set are built once, when the stage is made; each request then only looks
 * up its Origin and copies ready values into the response. An origin that is not listed gets no
 * Access-Control-Allow-Origin but its request still goes on, leaving the browser to withhold the
 * answer.
 */
#include <set>

#include "internal/server/middlewares/middlewares.h"

namespace kolvarine::middlewares {
namespace {

// Trims each item and drops empty ones, so "a, ,b," gives "a" and "b".
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // isspace is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) {
      item.remove_prefix(1);
    }
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) {
      item.remove_suffix(1);
    }
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

CORSConfig BuildCORSConfig(std::string_view allowed_origins, std::string_view allowed_headers,
                           std::string_view site_url) {
  CORSConfig c;
  c.AllowCredentials = true;
  c.AllowedHeaders = SplitList(allowed_headers);
  c.AllowedOrigins = SplitList(allowed_origins);
  // Added before the emptiness check below, so a site URL on its own keeps the list from turning
  // into allow-all.
  if (!site_url.empty()) c.AllowedOrigins.emplace_back(site_url);
  bool any = c.AllowedOrigins.empty();
  for (const auto& origin : c.AllowedOrigins) any = any || origin == "*";
  if (any) {
    // Every origin may call, but none with the caller's cookies: reflecting any
    // origin together with credentials would let every site act as the user.
    c.AllowedOrigins = {"*"};
    c.AllowCredentials = false;
  }
  return c;
}

Middleware CORS(CORSConfig config) {
  if (config.AllowedMethods.empty()) {
    config.AllowedMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  }
  if (config.AllowedHeaders.empty()) {
    config.AllowedHeaders = {"Accept", "Authorization", "Content-Type", "X-Request-Id",
                             "X-Requested-With"};
  }
  // Zero means unset here, so a config cannot ask for a max age of 0.
  if (config.MaxAge == 0) config.MaxAge = 86400;
  const bool allow_all = config.AllowedOrigins.size() == 1 && config.AllowedOrigins[0] == "*";
  // Allow-all never carries credentials, however the settings were put together.
  const bool credentials = config.AllowCredentials && !allow_all;
  std::set<std::string, std::less<>> origins(config.AllowedOrigins.begin(),
                                             config.AllowedOrigins.end());
  std::string methods = Join(config.AllowedMethods);
  std::string headers = Join(config.AllowedHeaders);
  std::string max_age = std::to_string(config.MaxAge);

  return [=](Handler next) -> Handler {
    return [=, next = std::move(next)](ResponseWriter& w, Request& r) {
      server::Header& h = w.header();
      std::string origin = r.header.Get("Origin");
      if (!origin.empty() && (allow_all || origins.contains(origin))) {
        if (allow_all) {
          h.Set("Access-Control-Allow-Origin", "*");
        } else {
          h.Set("Access-Control-Allow-Origin", origin);
          // The answer now depends on the caller's origin, so shared caches must key on it; Add
          // keeps any Vary value already present.
          h.Add("Vary", "Origin");
        }
        if (credentials) h.Set("Access-Control-Allow-Credentials", "true");
      }
      // Applies with or without an Origin header; the stages after this one never see an OPTIONS
      // request.
      if (r.method == "OPTIONS") {
        h.Set("Access-Control-Allow-Methods", methods);
        h.Set("Access-Control-Allow-Headers", headers);
        h.Set("Access-Control-Max-Age", max_age);
        w.WriteHeader(204);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace kolvarine::middlewares
