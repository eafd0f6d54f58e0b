// kolvarine-demo-auth: makes the local run's demo tokens from its own settings. It
// gives the demo project's service token a new secret (only its bcrypt hash is
// stored), signs a user session token and a machine-identity access token for the
// demo callers of testdata/seed/30-demo-callers.sql with AUTH_SECRET, and writes one
// "Authorization" header for each to OUTFILE (created with mode 600). It reads the
// same environment as kolvarine-api and must run against the server's database.
//
//   kolvarine-demo-auth .data/demo-tokens

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "internal/config/config.h"
#include "internal/database/pg/db.h"
#include "internal/database/pg/from_config.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/services/auth/bcrypt.h"

namespace {

using namespace kolvarine;

constexpr std::string_view kOrgID = "6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f";
constexpr std::string_view kProjectID = "demo-project";
constexpr std::string_view kUserID = "7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5b";
constexpr std::string_view kSessionID = "7a2e4c10-3b5d-4e6f-8a9b-0c1d2e3f4a5c";
constexpr std::string_view kIdentityID = "8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6c";
constexpr std::string_view kAccessTokenID = "8b3f5d21-4c6e-4f70-9bac-1d2e3f4a5b6d";
constexpr std::string_view kServiceTokenID = "9c4a6e32-5d7f-4a81-8cbd-2e3f4a5b6c7d";
// The demo tokens last a working day; each run makes new ones.
constexpr std::chrono::hours kLifetime{12};
// The platform's own cost: the server's cache of verified secrets makes it cheap
// after the first request.
constexpr int kBcryptCost = 10;

uuid::UUID Id(std::string_view text) { return *uuid::UUID::Parse(text); }

// A new secret for the demo service token; returns the token.
errutil::Result<std::string> RenewServiceToken(pg::DB& db) {
  const std::string secret = authtest::RandomHex(24);
  std::optional<std::string> hash = auth::BcryptHash(secret, kBcryptCost);
  if (!hash) return errutil::Fail(errutil::Err("bcrypt refused to hash"));
  KV_RETURN_IF_ERROR(
      db.Primary().Exec(context::Context::Background(),
                        R"(INSERT INTO service_tokens (id, name, "projectId", "secretHash")
         VALUES (@id, 'demo-service-token', @project, @hash)
         ON CONFLICT (id) DO UPDATE SET "secretHash" = EXCLUDED."secretHash",
                                        "expiresAt" = NULL, "updatedAt" = now())",
                        {{"id", Id(kServiceTokenID)}, {"project", kProjectID}, {"hash", *hash}}));
  return fmt::format("st.{}.{}", kServiceTokenID, secret);
}

errutil::Status WritePrivately(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errutil::Fail(errutil::Errorf("cannot write {}", path));
  // An existing file keeps its mode on open: make sure it is private.
  const bool ok = ::fchmod(fd, 0600) == 0 &&
                  ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return errutil::Fail(errutil::Errorf("cannot write {}", path));
  return {};
}

errutil::Status Run(const char* path) {
  auto cfg = config::LoadConfig();
  if (!cfg) return errutil::Fail(errutil::Wrap(cfg.error(), "configuration"));
  auto db = pg::NewPostgresDBFromConfig(context::Context::Background(), *cfg);
  if (!db) return errutil::Fail(errutil::Wrap(db.error(), "database"));
  auto service = RenewServiceToken(**db);
  (*db)->Close();
  if (!service) return errutil::Fail(errutil::Wrap(service.error(), "service token"));

  const uuid::UUID org = Id(kOrgID);
  authtest::User user{Id(kUserID), Id(kSessionID), "demo@example.test", 1};
  authtest::MachineIdentity machine{Id(kIdentityID), "demo-machine", "universal-auth",
                                    Id(kAccessTokenID)};
  const std::string text = fmt::format(
      "user: Authorization: Bearer {}\nidentity: Authorization: Bearer {}\n"
      "service: Authorization: Bearer {}\n",
      authtest::Sign(authtest::UserClaims(user, org, kLifetime), cfg->AUTH_SECRET),
      authtest::Sign(authtest::IdentityClaims(machine, org, kLifetime), cfg->AUTH_SECRET),
      *service);
  return WritePrivately(path, text);
}

}  // namespace

int main(int argc, char** argv) {
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), config::GetConfiguredLogLevel()));
  logger = logger.With({{"from", "kolvarine-demo-auth"}});
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvarine-demo-auth <outfile>\n");
    return 2;
  }
  if (auto status = Run(argv[1]); !status) {
    logger.Error("making the demo tokens failed", {{"error", status.error()}});
    return 1;
  }
  return 0;
}
