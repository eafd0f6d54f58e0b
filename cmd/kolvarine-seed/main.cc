// kolvarine-seed: writes the secrets of a seed document (seed.h) through the
// project's own key management, for the local demo and for tests. It reads the same
// settings as kolvarine-api from the environment (the database, the encryption key)
// and must run against the database the server uses, so that the root key it loads
// or creates is the server's.
//
//   kolvarine-seed testdata/seed/demo-secrets.json

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "cmd/kolvarine-seed/seed.h"
#include "internal/config/config.h"
#include "internal/database/pg/from_config.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/from_config.h"

namespace {

using namespace kolvarine;

errutil::Status Run(const char* path, const logutil::Logger& logger) {
  std::ifstream in(path);
  if (!in) return errutil::Fail(errutil::Errorf("cannot read {}", path));
  std::stringstream text;
  text << in.rdbuf();
  auto file = seed::ParseSeedFile(text.str());
  if (!file) return errutil::Fail(errutil::Wrapf(file.error(), "{}", path));

  auto cfg = config::LoadConfig();
  if (!cfg) return errutil::Fail(errutil::Wrap(cfg.error(), "configuration"));
  // Without the HSM a fresh database would get a software root key where the
  // server expects an HSM one.
  if (cfg->IsHsmConfigured)
    return errutil::Fail(errutil::Err("an HSM is configured: not supported"));

  const auto ctx = context::Context::Background();
  auto db = pg::NewPostgresDBFromConfig(ctx, *cfg);
  if (!db) return errutil::Fail(errutil::Wrap(db.error(), "database"));
  auto kms = kms::StartFromConfig(ctx, logger, *cfg, db->get(), nullptr, nullptr);
  if (!kms) {
    (*db)->Close();
    return errutil::Fail(kms.error());
  }
  auto outcome = seed::WriteSecrets(ctx, logger, **db, **kms, *file);
  (*kms)->Close();
  (*db)->Close();
  if (!outcome) return errutil::Fail(outcome.error());
  logger.Info("seeding done", {{"project", file->ProjectID},
                               {"written", outcome->Written},
                               {"existing", outcome->Existing}});
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stderr), config::GetConfiguredLogLevel()));
  logger = logger.With({{"from", "kolvarine-seed"}});
  if (argc != 2) {
    std::fprintf(stderr, "usage: kolvarine-seed <seed.json>\n");
    return 2;
  }
  if (auto status = Run(argv[1], logger); !status) {
    logger.Error("seeding failed", {{"error", status.error()}});
    return 1;
  }
  return 0;
}
