#ifndef KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_OWN_SERVER_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_OWN_SERVER_H_

// For tests that stop and restart PostgreSQL under running work: a server of the
// test's own (scripts/services.sh in a temporary folder), stopped by its pid and
// started again on the same port and data. Never the shared test server.
//
//   auto server = pgtest::OwnServer::Start();
//   ASSERT_TRUE(server.has_value()) << server.error().Text();
//   auto db = pgtest::TestDatabase::Create((*server)->admin_uri(), true);
//   ASSERT_TRUE((*server)->Stop());     // fast shutdown: sessions are ended
//   ASSERT_TRUE((*server)->Restart());

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "internal/libs/errutil/err.h"

namespace kolvarine::pgtest {

class OwnServer {
 public:
  // Initialises and starts a fresh server; waits until it accepts connections.
  static errutil::Result<std::unique_ptr<OwnServer>> Start();
  // Stops the server when it runs and removes its folder.
  ~OwnServer();
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // A superuser connection URI to its "postgres" database (as KV_TEST_PG_URL).
  const std::string& admin_uri() const { return admin_uri_; }
  // The postmaster's pid (of the latest start).
  pid_t pid() const { return pid_; }

  // Stops the server by its pid: SIGINT is a fast shutdown (open sessions are
  // ended with an error), SIGQUIT an immediate one. Returns when the postmaster has
  // exited.
  errutil::Status Stop(int signo = SIGINT);
  // Starts the stopped server again with the options of its first start (port,
  // TLS); returns once it accepts connections.
  errutil::Status Restart();

 private:
  OwnServer(std::string dir, std::string admin_uri)
      : dir_(std::move(dir)), admin_uri_(std::move(admin_uri)) {}
  errutil::Status ReadPid();

  std::string dir_, admin_uri_;
  // The server's options after its data folder, as postmaster.opts quotes them.
  std::string options_;
  pid_t pid_ = 0;
};

}  // namespace kolvarine::pgtest

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_PGTEST_OWN_SERVER_H_
