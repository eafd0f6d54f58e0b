#include "internal/config/config.h"

#include <cstdlib>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "internal/config/hostlist.h"
#include "internal/config/quote.h"
#include "internal/config/readers.h"
#include "internal/config/replicas.h"

namespace kolvarine::config {
namespace {

constexpr int64_t kRedisPort = 6379;
constexpr int64_t kRedisSentinelPort = 26379;

void Wipe(std::string& s) {
  // Within the capacity, so that the bytes of an earlier, longer value go too.
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}
void Wipe(Bool&) {}
void Wipe(Int&) {}
void Wipe(Real&) {}

void Read(const Lookup& env, const char* key, Text& field) { field = Optional(env, key, field); }
void Read(const Lookup& env, const char* key, Bool& field) {
  field = OptionalBool(env, key, field);
}
void Read(const Lookup& env, const char* key, Int& field) { field = OptionalInt(env, key, field); }
void Read(const Lookup& env, const char* key, Real& field) {
  field = OptionalFloat(env, key, field);
}

// Round 1: the settings without which the server cannot run.
std::vector<std::string> ValidateRequired(const Config& c) {
  std::vector<std::string> issues;
  if (c.NODE_ENV != "development" && c.NODE_ENV != "test" && c.NODE_ENV != "production") {
    issues.push_back(fmt::format("NODE_ENV must be one of: development, test, production (got {})",
                                 Quote(c.NODE_ENV)));
  }
  if (c.PORT < 1 || c.PORT > 65535) {
    issues.push_back(fmt::format("PORT must be between 1 and 65535 (got {})", c.PORT));
  }
  if (c.DB_CONNECTION_URI.empty() &&
      (c.DB_HOST.empty() || c.DB_USER.empty() || c.DB_NAME.empty())) {
    issues.push_back("DB_CONNECTION_URI is required (or set DB_HOST, DB_USER, and DB_NAME)");
  }
  if (c.REDIS_URL.empty() && c.REDIS_SENTINEL_HOSTS.empty() && c.REDIS_CLUSTER_HOSTS.empty()) {
    issues.push_back("Either REDIS_URL, REDIS_SENTINEL_HOSTS, or REDIS_CLUSTER_HOSTS is required");
  }
  if (c.ENCRYPTION_KEY.empty() && c.ROOT_ENCRYPTION_KEY.empty()) {
    issues.push_back("Either ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required");
  }
  if (c.AUTH_SECRET.empty()) issues.push_back(fmt::format("{} is required", "AUTH_SECRET"));
  // 0 keeps no audit record; fewer days than that mean nothing.
  if (c.AUDIT_LOG_RETENTION_DAYS < 0) {
    issues.push_back(fmt::format("AUDIT_LOG_RETENTION_DAYS must not be negative (got {})",
                                 c.AUDIT_LOG_RETENTION_DAYS));
  }
  return issues;
}

void Derive(Config& c) {
  c.IsDevelopmentMode = c.NODE_ENV == "development";
  c.IsTestMode = c.NODE_ENV == "test";
  c.IsProductionMode = c.NODE_ENV == "production";
  c.IsRedisConfigured =
      !c.REDIS_URL.empty() || !c.REDIS_SENTINEL_HOSTS.empty() || !c.REDIS_CLUSTER_HOSTS.empty();
  c.IsRedisSentinelMode = !c.REDIS_SENTINEL_HOSTS.empty();
  c.IsSmtpConfigured = !c.SMTP_HOST.empty();
  c.IsClickHouseConfigured = !c.CLICKHOUSE_URL.empty();
  c.IsSecondaryInstance = !c.KOLVARINE_PRIMARY_INSTANCE_URL.empty();
  c.IsHsmConfigured = !c.HSM_LIB_PATH.empty() && !c.HSM_PIN.empty() && !c.HSM_KEY_LABEL.empty();
  c.IsSecretScanningConfigured = !c.SECRET_SCANNING_GIT_APP_ID.empty() &&
                                 !c.SECRET_SCANNING_PRIVATE_KEY.empty() &&
                                 !c.SECRET_SCANNING_WEBHOOK_SECRET.empty();
  c.IsSecretScanningV2Configured = !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_CLIENT_ID.empty() &&
                                   !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_CLIENT_SECRET.empty() &&
                                   !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_PRIVATE_KEY.empty() &&
                                   !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_SLUG.empty() &&
                                   !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_ID.empty() &&
                                   !c.KOL_APP_CONNECTION_GITHUB_VANTOR_APP_WEBHOOK_SECRET.empty();
}

void FallBack(std::string& field, const std::string& fallback) {
  if (field.empty()) field = fallback;
}

// The specific Azure and Heroku connection credentials default to the general ones.
void ApplyFallbacks(Config& c) {
  for (std::string* id : {&c.KOL_APP_CONNECTION_AZURE_DEVOPS_CLIENT_ID,
                          &c.KOL_APP_CONNECTION_AZURE_CLIENT_SECRETS_CLIENT_ID,
                          &c.KOL_APP_CONNECTION_AZURE_KEY_VAULT_CLIENT_ID,
                          &c.KOL_APP_CONNECTION_AZURE_APP_CONFIGURATION_CLIENT_ID}) {
    FallBack(*id, c.KOL_APP_CONNECTION_AZURE_CLIENT_ID);
  }
  for (std::string* secret : {&c.KOL_APP_CONNECTION_AZURE_DEVOPS_CLIENT_SECRET,
                              &c.KOL_APP_CONNECTION_AZURE_CLIENT_SECRETS_CLIENT_SECRET,
                              &c.KOL_APP_CONNECTION_AZURE_KEY_VAULT_CLIENT_SECRET,
                              &c.KOL_APP_CONNECTION_AZURE_APP_CONFIGURATION_CLIENT_SECRET}) {
    FallBack(*secret, c.KOL_APP_CONNECTION_AZURE_CLIENT_SECRET);
  }
  FallBack(c.KOL_APP_CONNECTION_HEROKU_OAUTH_CLIENT_ID, c.CLIENT_ID_HEROKU);
  FallBack(c.KOL_APP_CONNECTION_HEROKU_OAUTH_CLIENT_SECRET, c.CLIENT_SECRET_HEROKU);
}

}  // namespace

Config::~Config() {
#define KV_CONFIG_WIPE(key, type, default_value) Wipe(key);
  KV_CONFIG_KEYS(KV_CONFIG_WIPE)
#undef KV_CONFIG_WIPE
  for (DBReadReplica& r : DBReadReplicas) {
    Wipe(r.DB_CONNECTION_URI);
    Wipe(r.DB_ROOT_CERT);
  }
}

std::string Config::Addr() const { return fmt::format("{}:{}", HOST, PORT); }

std::string ValidationError::Text() const {
  std::string text = "invalid environment variables:";
  for (const std::string& issue : Issues) text += "\n  - " + issue;
  return text;
}

Lookup ProcessEnvironment() {
  return [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
}

errutil::Result<Config> LoadConfig(const Lookup& env) {
  Config c;
#define KV_CONFIG_READ(key, type, default_value) Read(env, #key, c.key);
  KV_CONFIG_KEYS(KV_CONFIG_READ)
  KV_CONFIG_SETTINGS(KV_CONFIG_READ)
#undef KV_CONFIG_READ

  if (auto issues = ValidateRequired(c); !issues.empty()) {
    return errutil::Fail(errutil::Err(std::make_shared<ValidationError>(std::move(issues))));
  }
  Derive(c);
  ApplyFallbacks(c);

  if (!c.DB_READ_REPLICAS.empty()) {
    auto replicas = ParseDBReadReplicas(c.DB_READ_REPLICAS);
    if (!replicas)
      return errutil::Fail(errutil::Wrap(replicas.error(), "parsing DB_READ_REPLICAS"));
    c.DBReadReplicas = std::move(*replicas);
  }

  // Round 2: the Redis host lists.
  std::vector<std::string> issues;
  if (!c.REDIS_SENTINEL_HOSTS.empty()) {
    c.ParsedRedisSentinelHosts =
        ParseHostList("REDIS_SENTINEL_HOSTS", c.REDIS_SENTINEL_HOSTS, kRedisSentinelPort, issues);
  }
  if (!c.REDIS_CLUSTER_HOSTS.empty()) {
    c.ParsedRedisClusterHosts =
        ParseHostList("REDIS_CLUSTER_HOSTS", c.REDIS_CLUSTER_HOSTS, kRedisPort, issues);
  }
  if (!c.REDIS_READ_REPLICAS.empty()) {
    c.ParsedRedisReadReplicas =
        ParseHostList("REDIS_READ_REPLICAS", c.REDIS_READ_REPLICAS, kRedisPort, issues);
  }
  if (!issues.empty()) {
    return errutil::Fail(errutil::Err(std::make_shared<ValidationError>(std::move(issues))));
  }
  return c;
}

logutil::Level GetConfiguredLogLevel(const Lookup& env) {
  std::string level = env("LOG_LEVEL");
  for (char& ch : level) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  if (level == "debug") return logutil::Level::kDebug;
  if (level == "warn") return logutil::Level::kWarn;
  if (level == "error") return logutil::Level::kError;
  return logutil::Level::kInfo;
}

}  // namespace kolvarine::config
