// PostgreSQL restarted under the secret-read routes: requests while it is down
// answer a JSON 5xx error at once, and once it is back they succeed again on the
// same services, the pooled connections the restart closed being replaced.
//
// The test runs a PostgreSQL of its own (scripts/services.sh in a folder of its
// own), stops it by its pid and starts it again on the same port.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "internal/server/api/secretmanager/secret/routetest.h"

namespace kolvarine::secretapi {
namespace {

using namespace routetest;
using namespace std::chrono_literals;

const std::string kSource = KOLVARINE_SOURCE_DIR;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of `name` in the env file scripts/services.sh writes.
std::string EnvValue(const std::string& env, const std::string& name) {
  const std::string prefix = "export " + name + "='";
  size_t at = env.find(prefix);
  if (at == std::string::npos) return "";
  at += prefix.size();
  return env.substr(at, env.find('\'', at) - at);
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

class RestartTest : public RoutesTest {
 protected:
  void SetUp() override {
    if (std::getenv("KV_TEST_PG_URL") == nullptr) GTEST_SKIP() << "no test servers";
    char tmpl[] = "/tmp/kv-pgrestart.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0755);
    ASSERT_EQ(Run("KV_SERVICES=10-postgres " + kSource + "/scripts/services.sh start " + dir_), 0);
    const std::string env = ReadFile(dir_ + "/env");
    port_ = EnvValue(env, "KV_TEST_PG_PORT");
    ASSERT_FALSE(port_.empty());
    // The fixture database goes on this server.
    setenv("KV_TEST_PG_URL", EnvValue(env, "KV_TEST_PG_URL").c_str(), 1);
    RoutesTest::SetUp();
  }

  void TearDown() override {
    RoutesTest::TearDown();
    if (!dir_.empty()) Run(kSource + "/scripts/services.sh stop " + dir_);
  }

  static int Run(const std::string& command) { return std::system((command + " >&2").c_str()); }

  pid_t Pid() const { return static_cast<pid_t>(std::stol(ReadFile(dir_ + "/postgres.pid"))); }

  void Stop() {
    const pid_t pid = Pid();
    ASSERT_EQ(kill(pid, SIGINT), 0);  // fast shutdown: sessions are ended
    for (int i = 0; i < 300 && Alive(pid); ++i) std::this_thread::sleep_for(100ms);
    ASSERT_FALSE(Alive(pid));
  }

  void Start() {
    const std::string pg = dir_ + "/pg";
    const std::string owner = getuid() == 0 ? "runuser -u kolvarine-pg -- " : "";
    ASSERT_EQ(Run(owner + "/usr/lib/postgresql/15/bin/pg_ctl -D " + pg + "/data -l " + pg +
                  "/server.log -w -t 60 start -o \"-c listen_addresses=127.0.0.1 -c port=" + port_ +
                  " -c unix_socket_directories=" + pg + " -c fsync=off\" >/dev/null"),
              0);
    std::ofstream(dir_ + "/postgres.pid") << ReadFile(pg + "/data/postmaster.pid").substr(0, 10);
  }

  std::string dir_, port_;
};

const std::string kList = "projectId=proj-one&environment=dev&secretPath=/app";

TEST_F(RestartTest, RequestsFailFastWhileDownAndSucceedOnceBack) {
  // Warm the pools: several connections sit idle when the server goes away.
  std::vector<std::future<int>> warm;
  for (int i = 0; i < 6; ++i) {
    warm.push_back(
        std::async(std::launch::async, [&] { return Get("/api/v4/secrets", kList).status; }));
  }
  for (auto& f : warm) ASSERT_EQ(f.get(), 200);

  Stop();
  for (const char* path : {"/api/v4/secrets", "/api/v4/secrets/APP_ONLY"}) {
    const auto start = std::chrono::steady_clock::now();
    Answer down = Get(path, kList);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << path;
    EXPECT_GE(down.status, 500) << path << " " << down.body;
    ASSERT_TRUE(down.parsed.is_object()) << down.body;
    EXPECT_EQ(down.parsed.at("statusCode").as_int64(), down.status);
    EXPECT_EQ(down.parsed.at("message"), "Something went wrong");
  }

  Start();
  // Every request succeeds again, the first ones included.
  for (int i = 0; i < 8; ++i) {
    Answer back = Get("/api/v4/secrets", kList);
    ASSERT_EQ(back.status, 200) << "request " << i << " " << back.body;
    EXPECT_EQ(back.Listed(), (std::vector<std::string>{"APP_ONLY=app-value", "DB_HOST=app-db"}));
  }
  EXPECT_EQ(Get("/api/v4/secrets/APP_ONLY", kList).status, 200);
}

}  // namespace
}  // namespace kolvarine::secretapi
