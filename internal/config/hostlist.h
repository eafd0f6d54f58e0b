#ifndef KOLVARINE_INTERNAL_CONFIG_HOSTLIST_H_
#define KOLVARINE_INTERNAL_CONFIG_HOSTLIST_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/config/config.h"

namespace kolvarine::config {

// Parses a comma-separated list of host:port entries set under `key`. Entries are
// trimmed and empty ones skipped; an entry without a colon gets `default_port`.
// Every non-empty entry is returned; each malformed one also adds a problem
// ("<key>: empty port in \"b:\"", "<key>: invalid port \"x\" in \"a:x\"").
std::vector<RedisHostPort> ParseHostList(std::string_view key, std::string_view text,
                                         int64_t default_port, std::vector<std::string>& problems);

}  // namespace kolvarine::config

#endif  // KOLVARINE_INTERNAL_CONFIG_HOSTLIST_H_
