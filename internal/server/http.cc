#include "internal/server/http.h"

#include <algorithm>

#include <boost/url/parse_query.hpp>

#include <strings.h>

namespace kolvarine::server {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string Header::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (SameName(k, name)) return v;
  }
  return {};
}

std::vector<std::string> Header::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (SameName(k, name)) out.push_back(v);
  }
  return out;
}

bool Header::Has(std::string_view name) const {
  for (const auto& field : fields_) {
    if (SameName(field.first, name)) return true;
  }
  return false;
}

void Header::Set(std::string_view name, std::string_view value) {
  auto it = std::find_if(fields_.begin(), fields_.end(),
                         [&](const auto& field) { return SameName(field.first, name); });
  if (it == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  it->second.assign(value);
  // Later values of the same name go; the first keeps its place.
  fields_.erase(std::remove_if(std::next(it), fields_.end(),
                               [&](const auto& field) { return SameName(field.first, name); }),
                fields_.end());
}

void Header::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

std::string Request::PathParam(std::string_view name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? std::string() : it->second;
}

std::optional<std::string> Request::Query(std::string_view name) const {
  auto values = QueryValues(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::vector<std::string> Request::QueryValues(std::string_view name) const {
  std::vector<std::string> out;
  auto params = boost::urls::parse_query(raw_query);
  if (!params) return out;
  // Form encoding: "+" stands for a space, as browsers and most clients send it.
  boost::urls::encoding_opts opts(true, false, false);
  for (auto param : *params) {
    if (param.key.decode(opts) != name) continue;
    out.push_back(param.has_value ? param.value.decode(opts) : std::string());
  }
  return out;
}

Handler Chain(const std::vector<Middleware>& middlewares, Handler last) {
  Handler h = std::move(last);
  for (auto it = middlewares.rbegin(); it != middlewares.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

}  // namespace kolvarine::server
