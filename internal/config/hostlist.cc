/*
 * Splits a host list in one pass from left to right and gathers malformed entries as problem texts
 * instead of stopping at the first.
 */
#include "internal/config/hostlist.h"

#include <fmt/format.h>

#include "internal/config/quote.h"
#include "internal/config/readers.h"
#include "internal/libs/fn/fn.h"

namespace kolvarine::config {
std::vector<RedisHostPort> ParseHostList(std::string_view key, std::string_view text,
                                         int64_t default_port, std::vector<std::string>& problems) {
  std::vector<RedisHostPort> hosts;
  size_t start = 0;
  // `<=` allows a last round on an empty entry: for "a," start becomes 2, equal to the size, and
  // the round is skipped below. The next start is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view entry = fn::TrimSpace(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) continue;

    RedisHostPort host;
    size_t colon = entry.find(':');
    if (colon == std::string_view::npos) {
      // A bare host name means the server's usual port rather than port 0, which no
      // connection could use.
      host.Host = std::string(entry);
      host.Port = default_port;
      hosts.push_back(std::move(host));
      continue;
    }
    host.Host = std::string(fn::TrimSpace(entry.substr(0, colon)));
    std::string_view port = fn::TrimSpace(entry.substr(colon + 1));
    if (port.empty()) {
      problems.push_back(fmt::format("{}: empty port in {}", key, Quote(entry)));
    } else if (auto n = ParseInt(port); !n || *n < 1 || *n > 65535) {
      problems.push_back(fmt::format("{}: invalid port {} in {}", key, Quote(port), Quote(entry)));
    } else {
      host.Port = *n;
    }
    // Malformed entries land here too, without a port from the text; `problems` is the only sign
    // of them.
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace kolvarine::config
