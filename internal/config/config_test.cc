/*
 * Runs LoadConfig on in-memory variable maps instead of the process environment and checks the
 * settings, the derived flags and the exact problem texts. Minimal supplies a set that loads,
 * FromMap turns a map into a Lookup, and then Load expects success or Issues expects a
 * ValidationError, so a case built on Minimal names just the variables it changes. ElementsAre
 * compares order and full wording, so rewording or reordering a validation breaks these tests. The
 * last test calls Quote directly, because its escapes appear inside those problem texts.
 */
#include "internal/config/config.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/quote.h"

namespace kolvarine::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using Vars = std::map<std::string, std::string>;

// The map moves into the closure, so the Lookup owns its variables and outlives the caller's map.
// A name that is not in the map reads as an empty string, which makes unset and empty the same
// thing here.
Lookup FromMap(Vars vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// The least a server needs to start, plus `extra` (which may override it).
Vars Minimal(Vars extra = {}) {
  // One entry for each group of required settings: database, Redis, encryption key and auth
  // secret. Without any one of them Load would fail.
  Vars vars = {{"DB_CONNECTION_URI", "postgres://kv:pw@127.0.0.1:5432/kv"},
               {"REDIS_URL", "redis://127.0.0.1:6379"},
               {"ENCRYPTION_KEY", "6c1fe4e407b8911c104518103505b218"},
               {"AUTH_SECRET", "5lnQWEXUAVhoA/mvjXoe6N+JK/rqIhY4pCxox8cUdOL="}};
  // Assignment rather than insert, because insert would keep the base value of a key that is
  // already there. This is how {"AUTH_SECRET", ""} blanks a required setting.
  for (auto& [k, v] : extra) vars[k] = v;
  return vars;
}

// A failed load is recorded but does not end the test: the caller goes on with a default Config,
// so its own expectations may fail as well. The streamed text is evaluated only on failure, so
// error() is not called on a loaded config.
Config Load(Vars vars) {
  auto cfg = LoadConfig(FromMap(std::move(vars)));
  EXPECT_TRUE(cfg.has_value()) << cfg.error().Text();
  return cfg.has_value() ? std::move(*cfg) : Config();
}

// The issues of a failed load; fails the test when it is not a ValidationError.
std::vector<std::string> Issues(Vars vars) {
  auto cfg = LoadConfig(FromMap(std::move(vars)));
  if (cfg.has_value()) {
    // The ASSERT_ macros return without a value, which does not compile in a function returning a
    // list. ADD_FAILURE with an empty list takes their place.
    ADD_FAILURE() << "loaded";
    return {};
  }
  auto* v = cfg.error().As<ValidationError>();
  if (v == nullptr) {
    ADD_FAILURE() << "not a validation error: " << cfg.error().Text();
    return {};
  }
  return v->Issues;
}

TEST(ConfigTest, TableHasEveryKeyAndItsDefaults) {
  // The count is pinned, so a key added or dropped must be matched here.
  EXPECT_EQ(kKeyCount, 197);
  Config c = Load(Minimal());
  EXPECT_EQ(c.NODE_ENV, "production");
  EXPECT_EQ(c.PORT, 4040);
  EXPECT_EQ(c.HOST, "0.0.0.0");
  EXPECT_EQ(c.Addr(), "0.0.0.0:4040");
  EXPECT_EQ(c.LOG_LEVEL, "info");
  // DB_PORT and, further down, PIT_TREE_CHECKPOINT_WINDOW are held as text, unlike PORT, so their
  // defaults are compared as strings.
  EXPECT_EQ(c.DB_PORT, "5432");
  EXPECT_EQ(c.REDIS_SENTINEL_MASTER_NAME, "mymaster");
  EXPECT_TRUE(c.CLICKHOUSE_AUDIT_LOG_ENABLED);
  EXPECT_TRUE(c.TELEMETRY_ENABLED);
  EXPECT_FALSE(c.KOLVARINE_CLOUD);
  EXPECT_EQ(c.JWT_AUTH_LIFETIME, "10d");
  EXPECT_EQ(c.JWT_MFA_LIFETIME, "5m");
  EXPECT_EQ(c.OTEL_OTLP_PUSH_INTERVAL, 30000);
  EXPECT_EQ(c.MAX_LEASE_LIMIT, 10000);
  EXPECT_EQ(c.HSM_SLOT, 0);
  EXPECT_DOUBLE_EQ(c.PARAMS_FOLDER_SECRET_DETECTION_ENTROPY, 3.7);
  EXPECT_EQ(c.SECRET_SCANNING_GIT_APP_SLUG, "kolvarine-vantor");
  EXPECT_EQ(c.PIT_TREE_CHECKPOINT_WINDOW, "200");
  EXPECT_FALSE(c.RATE_LIMIT_ENABLED);
  EXPECT_FALSE(c.TRUST_PROXY_HEADERS);
  EXPECT_EQ(c.AUDIT_LOG_RETENTION_DAYS, 30);
  EXPECT_TRUE(c.IsProductionMode);
  EXPECT_TRUE(c.DBReadReplicas.empty());
}

// Several values differ from the defaults checked above, so a key wired to the wrong variable
// would show: HSM_SLOT goes from 0 to 3. The retention of 0, against a default of 30, also shows
// that a parsed zero is not taken for unset.
TEST(ConfigTest, EveryKeyIsReadFromItsOwnVariable) {
  Config c = Load(Minimal({{"HOST", "127.0.0.1"},
                           {"PORT", "8080"},
                           {"NODE_ENV", "test"},
                           {"HSM_SLOT", "3"},
                           {"RATE_LIMIT_ENABLED", "true"},
                           {"AUDIT_LOG_RETENTION_DAYS", "0"},
                           {"TRUST_PROXY_HEADERS", "1"},
                           {"DNS_MADE_EASY_SANDBOX_ENABLED", "T"},
                           {"KOLVARINE_PLATFORM_VERSION", "v1.2.3"}}));
  EXPECT_EQ(c.Addr(), "127.0.0.1:8080");
  EXPECT_EQ(c.HSM_SLOT, 3);
  EXPECT_TRUE(c.RATE_LIMIT_ENABLED);
  EXPECT_EQ(c.AUDIT_LOG_RETENTION_DAYS, 0);
  EXPECT_TRUE(c.TRUST_PROXY_HEADERS);
  EXPECT_TRUE(c.DNS_MADE_EASY_SANDBOX_ENABLED);
  EXPECT_EQ(c.KOLVARINE_PLATFORM_VERSION, "v1.2.3");
  EXPECT_TRUE(c.IsTestMode);
  EXPECT_FALSE(c.IsProductionMode);
}

// Each text is set on two keys with opposite defaults, which tells a parsed value from a kept
// default. "0" gives false for both, while "yes" does not parse and leaves false for FIPS_ENABLED
// and true for TELEMETRY_ENABLED.
TEST(ConfigTest, BooleanSpellings) {
  struct Case {
    const char* text;
    bool want_for_default_false;  // FIPS_ENABLED
    bool want_for_default_true;   // TELEMETRY_ENABLED
  } cases[] = {
      {"1", true, true},
      {"t", true, true},
      {"T", true, true},
      {"TRUE", true, true},
      {"true", true, true},
      {"True", true, true},
      {"0", false, false},
      {"f", false, false},
      {"F", false, false},
      {"FALSE", false, false},
      {"false", false, false},
      {"False", false, false},
      // Anything else keeps the default.
      {"yes", false, true},
      {"tRUE", false, true},
      {" true", false, true},
      {"2", false, true},
      {"on", false, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    Config cfg = Load(Minimal({{"FIPS_ENABLED", c.text}, {"TELEMETRY_ENABLED", c.text}}));
    EXPECT_EQ(cfg.FIPS_ENABLED, c.want_for_default_false) << Quote(c.text);
    EXPECT_EQ(cfg.TELEMETRY_ENABLED, c.want_for_default_true) << Quote(c.text);
  }
}

// Text that does not parse raises no issue, which is why these cases go through Load. After one
// optional sign the whole text must be digits: "+8080" gives 8080, but "8080 " with its trailing
// space falls back to 4040, and so does a number too large for 64 bits.
TEST(ConfigTest, NumbersThatDoNotParseKeepTheirDefaults) {
  struct Case {
    const char* text;
    int64_t want;
  } ints[] = {{"abc", 4040},
              {"8080", 8080},
              {"+8080", 8080},
              {"8080 ", 4040},
              {" 8080", 4040},
              {"80.0", 4040},
              {"1e3", 4040},
              {"0x50", 4040},
              {"++80", 4040},
              {"-", 4040},
              {"99999999999999999999", 4040}};
  for (const Case& c : ints) {
    EXPECT_EQ(Load(Minimal({{"PORT", c.text}})).PORT, c.want) << Quote(c.text);
  }
  // SALT_ROUNDS accepts negative values, unlike PORT, so it can probe both ends of the 64-bit
  // range. The lowest value loads as it is; 9223372036854775808 is one past the highest and falls
  // back to 10.
  EXPECT_EQ(Load(Minimal({{"SALT_ROUNDS", "-3"}})).SALT_ROUNDS, -3);
  EXPECT_EQ(Load(Minimal({{"SALT_ROUNDS", "-9223372036854775808"}})).SALT_ROUNDS, INT64_MIN);
  EXPECT_EQ(Load(Minimal({{"SALT_ROUNDS", "9223372036854775808"}})).SALT_ROUNDS, 10);

  struct RealCase {
    const char* text;
    double want;
  } reals[] = {{"4.2", 4.2},  {"+4.5", 4.5}, {"-1e1", -10}, {"abc", 3.7},
               {"4.2x", 3.7}, {"--1", 3.7},  {"1e999", 3.7}};
  // "1e999" is well formed but beyond the range of a double, so it keeps 3.7 just as "abc" does.
  for (const RealCase& c : reals) {
    EXPECT_DOUBLE_EQ(Load(Minimal({{"PARAMS_FOLDER_SECRET_DETECTION_ENTROPY", c.text}}))
                         .PARAMS_FOLDER_SECRET_DETECTION_ENTROPY,
                     c.want)
        << Quote(c.text);
  }
}

TEST(ConfigTest, RequiredSettingsAreReportedTogetherInOrder) {
  // With nothing set, all four issues come back from one load: the loader collects them rather
  // than stopping at the first.
  EXPECT_THAT(
      Issues({}),
      ElementsAre("DB_CONNECTION_URI is required (or set DB_HOST, DB_USER, and DB_NAME)",
                  "Either REDIS_URL, REDIS_SENTINEL_HOSTS, or REDIS_CLUSTER_HOSTS is required",
                  "Either ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required",
                  "AUTH_SECRET is required"));
  // "0" parses, so it reaches the range check and is reported, whereas "abc" would have silently
  // kept 4040. NODE_ENV is compared with its letter case, so "Production" is refused.
  EXPECT_THAT(
      Issues(Minimal({{"NODE_ENV", "Production"}, {"PORT", "0"}, {"AUTH_SECRET", ""}})),
      ElementsAre("NODE_ENV must be one of: development, test, production (got \"Production\")",
                  "PORT must be between 1 and 65535 (got 0)", "AUTH_SECRET is required"));
  EXPECT_THAT(Issues(Minimal({{"PORT", "65536"}})),
              ElementsAre("PORT must be between 1 and 65535 (got 65536)"));
  EXPECT_THAT(Issues(Minimal({{"AUDIT_LOG_RETENTION_DAYS", "-1"}})),
              ElementsAre("AUDIT_LOG_RETENTION_DAYS must not be negative (got -1)"));
  EXPECT_EQ(Load(Minimal({{"AUDIT_LOG_RETENTION_DAYS", "0"}})).AUDIT_LOG_RETENTION_DAYS, 0);
  // The offending value is shown through Quote: the newline becomes \n, the control byte \x01, and
  // 0xff, which is not valid UTF-8, is escaped as a raw byte.
  EXPECT_THAT(Issues(Minimal({{"NODE_ENV", "dev\"\n\x01\xff"}})),
              ElementsAre("NODE_ENV must be one of: development, test, production "
                          "(got \"dev\\\"\\n\\x01\\xff\")"));
}

// Every required group is met by its alternative here: three DB_ variables for the URI, cluster
// hosts for REDIS_URL and the root key for ENCRYPTION_KEY. The three DB_ variables count only
// together, so erasing DB_USER brings the database issue back, and that one alone.
TEST(ConfigTest, AlternativeRequiredSettings) {
  Vars vars = {{"DB_HOST", "db"},
               {"DB_USER", "kv"},
               {"DB_NAME", "kv"},
               {"REDIS_CLUSTER_HOSTS", "r1:7000"},
               {"ROOT_ENCRYPTION_KEY", "k"},
               {"AUTH_SECRET", "s"}};
  // `vars` is copied rather than moved, since it is changed and used again below.
  EXPECT_TRUE(LoadConfig(FromMap(vars)).has_value());
  vars.erase("DB_USER");
  EXPECT_THAT(Issues(vars),
              ElementsAre("DB_CONNECTION_URI is required (or set DB_HOST, DB_USER, and DB_NAME)"));
}

// Pins the layout: a heading, then one indented line per issue, with no newline at the end. The
// values "x" and "y" raise no issue, so neither setting is checked for the form of a URI at this
// stage.
TEST(ConfigTest, ValidationErrorTextListsEveryIssue) {
  auto cfg = LoadConfig(FromMap({{"DB_CONNECTION_URI", "x"}, {"REDIS_URL", "y"}}));
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().Text(),
            "invalid environment variables:\n"
            "  - Either ENCRYPTION_KEY or ROOT_ENCRYPTION_KEY is required\n"
            "  - AUTH_SECRET is required");
}

// A sentinel without a port gets 26379 and a read replica 6379. In " a : 1 ,, b:2" the spaces
// around the colon are trimmed and the empty entry is skipped. Sentinel mode is on although
// Minimal also sets REDIS_URL.
TEST(ConfigTest, HostListsAreParsedInTheSecondRound) {
  Config c = Load(Minimal({{"REDIS_SENTINEL_HOSTS", "s1:26380, s2"},
                           {"REDIS_CLUSTER_HOSTS", " a : 1 ,, b:2"},
                           {"REDIS_READ_REPLICAS", "r"}}));
  EXPECT_THAT(c.ParsedRedisSentinelHosts,
              ElementsAre(RedisHostPort{"s1", 26380}, RedisHostPort{"s2", 26379}));
  EXPECT_THAT(c.ParsedRedisClusterHosts, ElementsAre(RedisHostPort{"a", 1}, RedisHostPort{"b", 2}));
  EXPECT_THAT(c.ParsedRedisReadReplicas, ElementsAre(RedisHostPort{"r", 6379}));
  EXPECT_TRUE(c.IsRedisSentinelMode);

  // Issues follow the order sentinel, cluster, replicas, and within a list the order of its
  // entries. An entry is split at its first colon, so "o:1:2" is reported with the port "1:2".
  EXPECT_THAT(Issues(Minimal({{"REDIS_SENTINEL_HOSTS", "s:x1"},
                              {"REDIS_CLUSTER_HOSTS", "a:1, ,b:"},
                              {"REDIS_READ_REPLICAS", "r:0,q:65536,p:-1,o:1:2"}})),
              ElementsAre("REDIS_SENTINEL_HOSTS: invalid port \"x1\" in \"s:x1\"",
                          "REDIS_CLUSTER_HOSTS: empty port in \"b:\"",
                          "REDIS_READ_REPLICAS: invalid port \"0\" in \"r:0\"",
                          "REDIS_READ_REPLICAS: invalid port \"65536\" in \"q:65536\"",
                          "REDIS_READ_REPLICAS: invalid port \"-1\" in \"p:-1\"",
                          "REDIS_READ_REPLICAS: invalid port \"1:2\" in \"o:1:2\""));
}

// The lists are reported on only once the first round of checks passes. The bad entry "b:"
// therefore stays unmentioned while AUTH_SECRET is missing.
TEST(ConfigTest, HostListsWaitForTheRequiredSettings) {
  EXPECT_THAT(Issues(Minimal({{"REDIS_CLUSTER_HOSTS", "b:"}, {"AUTH_SECRET", ""}})),
              ElementsAre("AUTH_SECRET is required"));
}

// The two raw literals join into one JSON text. The second object has a lower-case key and an
// unknown member "other": the first is matched, the second ignored. A missing DB_ROOT_CERT stays
// empty.
TEST(ConfigTest, ReadReplicas) {
  Config c = Load(
      Minimal({{"DB_READ_REPLICAS",
                R"([{"DB_CONNECTION_URI":"postgres://r0"},{"db_connection_uri":"postgres://r1",)"
                R"("DB_ROOT_CERT":"PEM","other":1}])"}}));
  ASSERT_EQ(c.DBReadReplicas.size(), 2u);
  EXPECT_EQ(c.DBReadReplicas[0].DB_CONNECTION_URI, "postgres://r0");
  EXPECT_EQ(c.DBReadReplicas[0].DB_ROOT_CERT, "");
  EXPECT_EQ(c.DBReadReplicas[1].DB_CONNECTION_URI, "postgres://r1");
  EXPECT_EQ(c.DBReadReplicas[1].DB_ROOT_CERT, "PEM");
  EXPECT_TRUE(Load(Minimal({{"DB_READ_REPLICAS", "[]"}})).DBReadReplicas.empty());
}

// Each text breaks the parser at a different point, from cut-off JSON to an object without a URI,
// and each carries the same password so that one check can prove it never reaches the error text.
TEST(ConfigTest, MalformedReadReplicasAreAPlainError) {
  const char* cases[] = {
      R"([{"DB_CONNECTION_URI":"postgres://kv:hunter2@db/kv"})",  // cut short
      R"({"DB_CONNECTION_URI":"postgres://kv:hunter2@db/kv"})",
      R"(["postgres://kv:hunter2@db/kv"])",
      R"([{"DB_CONNECTION_URI":["postgres://kv:hunter2@db/kv"]}])",
      R"([{"DB_ROOT_CERT":"hunter2"}])",
      "hunter2",
  };
  for (const char* text : cases) {
    auto cfg = LoadConfig(FromMap(Minimal({{"DB_READ_REPLICAS", text}})));
    // ASSERT rather than EXPECT, because the lines below call error(), which needs a failed load.
    ASSERT_FALSE(cfg.has_value()) << text;
    EXPECT_EQ(cfg.error().As<ValidationError>(), nullptr) << text;
    EXPECT_THAT(cfg.error().Text(), ::testing::StartsWith("parsing DB_READ_REPLICAS: ")) << text;
    EXPECT_THAT(cfg.error().Text(), Not(HasSubstr("hunter2"))) << text;
  }
}

TEST(ConfigTest, DerivedFlagsAndFallbacks) {
  Config c = Load(Minimal({{"NODE_ENV", "development"},
                           {"SMTP_HOST", "smtp"},
                           {"CLICKHOUSE_URL", "http://ch"},
                           {"KOLVARINE_PRIMARY_INSTANCE_URL", "https://primary"},
                           {"HSM_LIB_PATH", "/lib/hsm.so"},
                           {"HSM_PIN", "1234"},
                           {"HSM_KEY_LABEL", "root"},
                           {"SECRET_SCANNING_GIT_APP_ID", "1"},
                           {"SECRET_SCANNING_PRIVATE_KEY", "k"},
                           {"KOL_APP_CONNECTION_AZURE_CLIENT_ID", "azure-id"},
                           {"KOL_APP_CONNECTION_AZURE_CLIENT_SECRET", "azure-secret"},
                           {"KOL_APP_CONNECTION_AZURE_KEY_VAULT_CLIENT_ID", "vault-id"},
                           {"CLIENT_ID_HEROKU", "heroku-id"},
                           {"CLIENT_SECRET_HEROKU", "heroku-secret"},
                           {"KOL_APP_CONNECTION_HEROKU_OAUTH_CLIENT_SECRET", "own-secret"}}));
  EXPECT_TRUE(c.IsDevelopmentMode);
  EXPECT_FALSE(c.IsProductionMode);
  EXPECT_TRUE(c.IsRedisConfigured);
  EXPECT_FALSE(c.IsRedisSentinelMode);
  EXPECT_TRUE(c.IsSmtpConfigured);
  EXPECT_TRUE(c.IsClickHouseConfigured);
  EXPECT_TRUE(c.IsSecondaryInstance);
  EXPECT_TRUE(c.IsHsmConfigured);
  EXPECT_FALSE(c.IsSecretScanningConfigured);  // no webhook secret
  EXPECT_FALSE(c.IsSecretScanningV2Configured);
  // The general Azure client ID and secret fill the specific keys that are unset, while a key with
  // its own value keeps it, as "vault-id" does. Heroku works the same way with CLIENT_ID_HEROKU
  // and CLIENT_SECRET_HEROKU, where "own-secret" wins over "heroku-secret".
  EXPECT_EQ(c.KOL_APP_CONNECTION_AZURE_DEVOPS_CLIENT_ID, "azure-id");
  EXPECT_EQ(c.KOL_APP_CONNECTION_AZURE_KEY_VAULT_CLIENT_ID, "vault-id");
  EXPECT_EQ(c.KOL_APP_CONNECTION_AZURE_APP_CONFIGURATION_CLIENT_SECRET, "azure-secret");
  EXPECT_EQ(c.KOL_APP_CONNECTION_HEROKU_OAUTH_CLIENT_ID, "heroku-id");
  EXPECT_EQ(c.KOL_APP_CONNECTION_HEROKU_OAUTH_CLIENT_SECRET, "own-secret");

  Vars v2 = Minimal({{"SECRET_SCANNING_WEBHOOK_SECRET", "w"},
                     {"SECRET_SCANNING_GIT_APP_ID", "1"},
                     {"SECRET_SCANNING_PRIVATE_KEY", "k"},
                     {"HSM_LIB_PATH", "/lib/hsm.so"},
                     {"HSM_KEY_LABEL", "root"}});
  // Sets the whole group of app variables at once, so this shows that the full set turns the V2
  // flag on, not which of them it needs.
  for (const char* suffix :
       {"CLIENT_ID", "CLIENT_SECRET", "PRIVATE_KEY", "SLUG", "ID", "WEBHOOK_SECRET"}) {
    v2[std::string("KOL_APP_CONNECTION_GITHUB_VANTOR_APP_") + suffix] = "x";
  }
  Config c2 = Load(v2);
  EXPECT_TRUE(c2.IsSecretScanningConfigured);
  EXPECT_TRUE(c2.IsSecretScanningV2Configured);
  EXPECT_FALSE(c2.IsHsmConfigured);  // no PIN
}

// The level is read straight from a Lookup, so it works with no required setting present. Names
// other than the four levels give info, and that includes "warning", which is not an alias of
// "warn".
TEST(ConfigTest, LogLevelInAnyLetterCase) {
  struct Case {
    const char* text;
    logutil::Level want;
  } cases[] = {{"debug", logutil::Level::kDebug}, {"DEBUG", logutil::Level::kDebug},
               {"Warn", logutil::Level::kWarn},   {"ERROR", logutil::Level::kError},
               {"info", logutil::Level::kInfo},   {"", logutil::Level::kInfo},
               {"trace", logutil::Level::kInfo},  {"warning", logutil::Level::kInfo}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetConfiguredLogLevel(FromMap({{"LOG_LEVEL", c.text}})), c.want) << c.text;
  }
}

TEST(QuoteTest, EscapesWhatDoesNotPrint) {
  EXPECT_EQ(Quote("plain"), "\"plain\"");
  EXPECT_EQ(Quote("tab\there"), "\"tab\\there\"");
  // Printable characters outside ASCII pass through unchanged; the next line shows an invisible
  // one, the line separator U+2028, being escaped.
  EXPECT_EQ(Quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(Quote("\xe2\x80\xa8"), "\"\\u2028\"");
  EXPECT_EQ(Quote("\xc0\x80"), "\"\\xc0\\x80\"");  // over-long NUL
  // The length is given because a string_view built from the bare literal would stop at the NUL
  // and hold just "a".
  EXPECT_EQ(Quote(std::string_view("a\0b", 3)), "\"a\\x00b\"");
}

}  // namespace
}  // namespace kolvarine::config
