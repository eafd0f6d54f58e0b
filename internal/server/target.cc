/*
 * Cuts the raw target at its first "?" and, separately, turns percent escapes into bytes; neither
 * function calls the other, so callers choose what to decode and when.
 */
#include "internal/server/target.h"

#include "internal/libs/hex/hex.h"

namespace kolvarine::server {

void SplitTarget(std::string_view target, std::string& path, std::string& raw_query) {
  if (size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  if (q == std::string_view::npos) {
    raw_query.clear();
  } else {
    raw_query.assign(target.substr(q + 1));
    target = target.substr(0, q);
  }
  path.assign(target);
}

std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex::DigitValue(in[i + 1]);
      int lo = hex::DigitValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace kolvarine::server
