#include "internal/database/pg/from_config.h"

namespace kolvarine::pg {

Settings SettingsFromConfig(const config::Config& cfg) {
  Settings s;
  s.connection_uri = cfg.DB_CONNECTION_URI;
  s.root_cert = cfg.DB_ROOT_CERT;
  for (const config::DBReadReplica& r : cfg.DBReadReplicas) {
    s.read_replicas.push_back({r.DB_CONNECTION_URI, r.DB_ROOT_CERT});
  }
  s.host = cfg.DB_HOST;
  s.port = cfg.DB_PORT;
  s.user = cfg.DB_USER;
  s.password = cfg.DB_PASSWORD;
  s.name = cfg.DB_NAME;
  return s;
}

errutil::Result<std::unique_ptr<DB>> NewPostgresDBFromConfig(const context::Context& ctx,
                                                             const config::Config& cfg) {
  return NewPostgresDB(ctx, SettingsFromConfig(cfg));
}

}  // namespace kolvarine::pg
