#ifndef KOLVARINE_CMD_KOLVARINE_E2E_SERVER_FIXTURE_H_
#define KOLVARINE_CMD_KOLVARINE_E2E_SERVER_FIXTURE_H_

// For the end-to-end tests: the real kolvarine-api (KOLVARINE_API_BINARY) started
// on a free loopback port against a fresh database (with the shared schema) of
// the test PostgreSQL and the test Redis, and helpers to read its log lines.

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include "cmd/kolvarine/e2e/child_process.h"
#include "cmd/kolvarine/e2e/http_client.h"
#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::e2e {

using std::chrono::seconds;

inline constexpr seconds kStartTimeout{60};
inline constexpr seconds kStopTimeout{60};

// The value of `key` in a JSON log line, as text ("" when absent or not text).
inline std::string Field(const std::string& line, const char* key) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  if (ec || !v.is_object()) return "";
  auto* f = v.as_object().if_contains(key);
  if (f == nullptr || !f->is_string()) return "";
  return std::string(f->as_string());
}

inline std::string RandomHex(size_t bytes) {
  std::random_device rd;
  std::string out;
  for (size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xff);
  return out;
}

// The messages of `lines`, in order.
inline std::vector<std::string> Messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(Field(l, "msg"));
  return out;
}

// Settings of a start, as environment variables; what the sanitizer build needs
// is passed through.
inline std::vector<std::string> Environment(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> env;
  for (const auto& [k, v] : settings) env.push_back(k + "=" + v);
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (std::string v = testutil::Env(pass); !v.empty()) env.push_back(std::string(pass) + "=" + v);
  }
  return env;
}

inline std::unique_ptr<ChildProcess> Spawn(const std::map<std::string, std::string>& settings) {
  auto child = ChildProcess::Start(KOLVARINE_API_BINARY, Environment(settings));
  EXPECT_TRUE(child.has_value()) << child.error().Text();
  return child ? std::move(*child) : nullptr;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(pg, "KV_TEST_PG_URL");
    KV_REQUIRE_ENV(redis, "KV_TEST_REDIS_ADDR");
    if (!pg_admin_.empty()) pg = pg_admin_;
    auto db = pgtest::TestDatabase::Create(pg, /*load_schema=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    db_ = std::move(*db);
    settings_ = {
        {"NODE_ENV", "test"},
        {"HOST", "127.0.0.1"},
        {"DB_CONNECTION_URI", db_->uri()},
        {"REDIS_URL", "redis://" + redis},
        {"AUTH_SECRET", RandomHex(32)},
        // Outside FIPS mode the 32 characters themselves are the key.
        {"ENCRYPTION_KEY", RandomHex(16)},
    };
  }

  // Starts the program on a free port and waits until it listens. Another process
  // may take the chosen port between the choice and the bind; then it tries again.
  std::unique_ptr<ChildProcess> StartServer() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto port = FreePort();
      if (!port) {
        ADD_FAILURE() << port.error().Text();
        return nullptr;
      }
      settings_["PORT"] = std::to_string(*port);
      auto child = Spawn(settings_);
      if (!child) return nullptr;
      auto line = child->WaitForLine(
          [](const std::string& l) {
            return Field(l, "msg") == "HTTP server listening" || Field(l, "level") == "ERROR";
          },
          kStartTimeout);
      if (line && Field(*line, "msg") == "HTTP server listening") {
        port_ = *port;
        return child;
      }
      if (!line || Field(*line, "msg") != "failed to start HTTP server") {
        ADD_FAILURE() << "the server did not start:\n"
                      << fmt::format("{}", fmt::join(child->Lines(), "\n"));
        return nullptr;
      }
      child->Wait(kStopTimeout);
    }
    ADD_FAILURE() << "no free port was found";
    return nullptr;
  }

  // An "Authorization" value for a user of a new organisation, signed with the
  // run's AUTH_SECRET.
  std::string UserBearer() {
    auto db = db_->NewDB();
    auto org = authtest::AddOrganization(db->Primary(), "Acme");
    EXPECT_TRUE(org.has_value()) << org.error().Text();
    if (!org) return "";
    auto user = authtest::AddUser(db->Primary(), org->id);
    EXPECT_TRUE(user.has_value()) << user.error().Text();
    if (!user) return "";
    return "Bearer " +
           authtest::Sign(authtest::UserClaims(*user, org->id), settings_["AUTH_SECRET"]);
  }

  HTTPAnswer Do(const std::string& method, const std::string& target, const std::string& body = "",
                std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("X-Request-Id", "e2e-req");
    auto answer = Send(port_, method, target, body, headers);
    EXPECT_TRUE(answer.has_value()) << answer.error().Text();
    return answer ? *answer : HTTPAnswer{};
  }

  // Where SetUp makes the database when not the test server (KV_TEST_PG_URL).
  std::string pg_admin_;
  std::unique_ptr<pgtest::TestDatabase> db_;
  std::map<std::string, std::string> settings_;
  uint16_t port_ = 0;
};

}  // namespace kolvarine::e2e

#endif  // KOLVARINE_CMD_KOLVARINE_E2E_SERVER_FIXTURE_H_
