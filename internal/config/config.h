#ifndef KOLVARINE_INTERNAL_CONFIG_CONFIG_H_
#define KOLVARINE_INTERNAL_CONFIG_CONFIG_H_

// The server's configuration, read once at start from environment variables into
// one record and validated in two rounds: first the required settings, then (only
// when those pass) the Redis host lists.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/config/keys.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::config {

// The value types of the key table.
using Text = std::string;
using Bool = bool;
using Int = int64_t;
using Real = double;

// The text of `NODE_ENV`.
using NodeEnv = Text;

// One read replica of the database, as DB_READ_REPLICAS lists it (a JSON list of
// objects with these two keys).
struct DBReadReplica {
  std::string DB_CONNECTION_URI;
  std::string DB_ROOT_CERT;
};

struct RedisHostPort {
  std::string Host;
  int64_t Port = 0;

  bool operator==(const RedisHostPort&) const = default;
};

struct Config {
#define KV_CONFIG_FIELD(key, type, default_value) type key = default_value;
  KV_CONFIG_KEYS(KV_CONFIG_FIELD)
  KV_CONFIG_SETTINGS(KV_CONFIG_FIELD)
#undef KV_CONFIG_FIELD

  bool IsSmtpConfigured = false;
  bool IsRedisConfigured = false;
  bool IsClickHouseConfigured = false;
  bool IsDevelopmentMode = false;
  bool IsTestMode = false;
  bool IsProductionMode = false;
  bool IsRedisSentinelMode = false;
  bool IsSecondaryInstance = false;
  bool IsHsmConfigured = false;
  bool IsSecretScanningConfigured = false;
  bool IsSecretScanningV2Configured = false;

  std::vector<DBReadReplica> DBReadReplicas;
  std::vector<RedisHostPort> ParsedRedisSentinelHosts;
  std::vector<RedisHostPort> ParsedRedisClusterHosts;
  std::vector<RedisHostPort> ParsedRedisReadReplicas;

  Config() = default;
  Config(const Config&) = default;
  Config(Config&&) = default;
  Config& operator=(const Config&) = default;
  Config& operator=(Config&&) = default;
  // Many texts hold credentials (keys, passwords, URIs with passwords): every text
  // is overwritten before its memory goes back to the allocator.
  ~Config();

  // HOST and PORT joined by a colon: the listen address.
  std::string Addr() const;
};

// The number of keys read from the environment (the three settings not counted).
inline constexpr int kKeyCount = 0
#define KV_CONFIG_COUNT(key, type, default_value) +1
    KV_CONFIG_KEYS(KV_CONFIG_COUNT)
#undef KV_CONFIG_COUNT
    ;

// A failed validation round: every problem of the round, in check order.
class ValidationError final : public errutil::ErrorBase {
 public:
  explicit ValidationError(std::vector<std::string> issues) : Issues(std::move(issues)) {}
  // "invalid environment variables:\n  - <issue>\n  - <issue>..."
  std::string Text() const override;

  std::vector<std::string> Issues;
};

// Looks up one environment variable; unset gives an empty text.
using Lookup = std::function<std::string(const char* name)>;

// The process environment.
Lookup ProcessEnvironment();

// Reads, validates and derives the configuration. Fails with a ValidationError
// (either round) or with a plain error for a malformed DB_READ_REPLICAS.
errutil::Result<Config> LoadConfig(const Lookup& env);
inline errutil::Result<Config> LoadConfig() { return LoadConfig(ProcessEnvironment()); }

// The log level named by LOG_LEVEL in any letter case: "debug", "warn", "error";
// anything else is INFO.
logutil::Level GetConfiguredLogLevel(const Lookup& env);
inline logutil::Level GetConfiguredLogLevel() {
  return GetConfiguredLogLevel(ProcessEnvironment());
}

}  // namespace kolvarine::config

#endif  // KOLVARINE_INTERNAL_CONFIG_CONFIG_H_
