#include "internal/services/permission/templates.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "internal/libs/fn/fn.h"

namespace kolvarine::permission {
namespace {

// The value at the dotted path, or null when some step names nothing.
const boost::json::value* Lookup(const boost::json::object& vars, std::string_view path) {
  const boost::json::object* object = &vars;
  const boost::json::value* found = nullptr;
  for (;;) {
    const size_t dot = path.find('.');
    const std::string_view key = path.substr(0, dot);
    if (object == nullptr) return nullptr;
    found = object->if_contains(key);
    if (found == nullptr) return nullptr;
    if (dot == std::string_view::npos) return found;
    object = found->if_object();
    path.remove_prefix(dot + 1);
  }
}

}  // namespace

std::string FillTemplates(std::string_view text, const boost::json::object& vars) {
  std::string out;
  size_t copied = 0;  // text before this is in out
  size_t at = 0;
  while ((at = text.find("{{", at)) != std::string_view::npos) {
    const size_t close = text.find('}', at + 2);
    if (close == std::string_view::npos) break;
    // At least one character between the braces, and the first "}" opens "}}".
    if (close == at + 2 || close + 1 >= text.size() || text[close + 1] != '}') {
      ++at;
      continue;
    }
    const std::string_view inner = text.substr(at + 2, close - at - 2);
    const size_t end = close + 2;
    if (const boost::json::value* value = Lookup(vars, fn::TrimSpace(inner))) {
      out.append(text.substr(copied, at - copied));
      std::string json = boost::json::serialize(*value);
      if (value->is_string()) json = json.substr(1, json.size() - 2);
      out += json;
      copied = end;
    }
    at = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace kolvarine::permission
