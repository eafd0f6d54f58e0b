#include "internal/database/pg/pgtest/own_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace kolvarine::pgtest {
namespace {

const std::string kSource = KOLVARINE_SOURCE_DIR;
constexpr char kPgBin[] = "/usr/lib/postgresql/15/bin";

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

// Runs `command` by the shell, its output on standard error.
errutil::Status Run(const std::string& command) {
  if (int rc = std::system((command + " >&2").c_str()); rc != 0) {
    return errutil::Fail(errutil::Errorf("{}: exit status {}", command, rc));
  }
  return {};
}

bool Alive(pid_t pid) { return kill(pid, 0) == 0; }

}  // namespace

errutil::Result<std::unique_ptr<OwnServer>> OwnServer::Start() {
  char tmpl[] = "/tmp/kv-ownpg.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return errutil::Fail(errutil::Err("mkdtemp failed"));
  const std::string dir = tmpl;
  chmod(dir.c_str(), 0755);  // the database user (under root) must reach pg/
  // Servers started at the same moment (parallel tests) may choose the same free
  // port, and a port left free between a stop and a restart must not be chosen by
  // another: each start looks from a random port below the ephemeral range, and
  // tries again from another when the server could not bind.
  std::random_device rd;
  errutil::Status started;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int from = 20000 + static_cast<int>(rd() % 12000);
    started = Run("KV_SERVICES=10-postgres KV_PG_PORT_FROM=" + std::to_string(from) + " " +
                  kSource + "/scripts/services.sh start " + dir);
    if (started) break;
  }
  const std::string env = ReadFile(dir + "/env");
  std::unique_ptr<OwnServer> server(new OwnServer(dir, EnvValue(env, "KV_TEST_PG_URL")));
  if (!started) return errutil::Fail(started.error());
  if (server->admin_uri_.empty()) {
    return errutil::Fail(errutil::Errorf("no server settings in {}/env", dir));
  }
  // `postgres "-D" "<data>" "-c" "port=..." ...`: what follows the data folder.
  const std::string opts = ReadFile(dir + "/pg/data/postmaster.opts");
  const std::string data = "\"" + dir + "/pg/data\" ";
  const size_t at = opts.find(data);
  if (at == std::string::npos) {
    return errutil::Fail(errutil::Errorf("unexpected {}/pg/data/postmaster.opts", dir));
  }
  server->options_ = opts.substr(at + data.size());
  while (!server->options_.empty() && server->options_.back() == '\n') server->options_.pop_back();
  KV_RETURN_IF_ERROR(server->ReadPid());
  return server;
}

OwnServer::~OwnServer() {
  (void)Run(kSource + "/scripts/services.sh stop " + dir_);
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::read_symlink(dir_ + "/pg", ec), ec);
  std::filesystem::remove_all(dir_, ec);
}

errutil::Status OwnServer::ReadPid() {
  const std::string text = ReadFile(dir_ + "/pg/data/postmaster.pid");
  pid_ = static_cast<pid_t>(std::atol(text.c_str()));
  if (pid_ <= 0) return errutil::Fail(errutil::Errorf("no pid in {}/pg/data/postmaster.pid", dir_));
  // Where scripts/services.sh stop looks for it.
  std::ofstream(dir_ + "/postgres.pid") << pid_ << "\n";
  return {};
}

errutil::Status OwnServer::Stop(int signo) {
  if (pid_ <= 0 || !Alive(pid_)) return errutil::Fail(errutil::Err("the server is not running"));
  if (kill(pid_, signo) != 0) return errutil::Fail(errutil::Err("kill failed"));
  for (int i = 0; i < 600 && Alive(pid_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (Alive(pid_)) return errutil::Fail(errutil::Errorf("postmaster {} did not exit", pid_));
  return {};
}

errutil::Status OwnServer::Restart() {
  const std::string pg = dir_ + "/pg";
  const std::string owner = getuid() == 0 ? "runuser -u kolvarine-pg -- " : "";
  // The options hold double quotes and our own paths only.
  KV_RETURN_IF_ERROR(Run(owner + kPgBin + "/pg_ctl -D " + pg + "/data -l " + pg +
                         "/server.log -w -t 60 start -o '" + options_ + "' >/dev/null"));
  return ReadPid();
}

}  // namespace kolvarine::pgtest
