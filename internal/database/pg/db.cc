#include "internal/database/pg/db.h"

#include <random>

namespace kolvarine::pg {

void DB::Close() {
  primary_->Close();
  for (auto& r : replicas_) r->Close();
}

Pool& DB::Replica() {
  if (replicas_.empty()) return *primary_;
  thread_local std::minstd_rand rng(std::random_device{}());
  std::uniform_int_distribution<size_t> pick(0, replicas_.size() - 1);
  return *replicas_[pick(rng)];
}

errutil::Result<std::unique_ptr<Pool>> OpenPool(const context::Context& ctx, std::string_view uri,
                                                std::string_view root_cert,
                                                const Settings& settings) {
  KV_ASSIGN_OR_RETURN(auto options, BuildPoolOptions(uri, root_cert, settings));
  auto pool = std::make_unique<Pool>(std::move(options));
  if (auto ping = pool->Ping(ctx); !ping) {
    pool->Close();
    return errutil::Fail(
        errutil::Err("pinging database: " + RedactPassword(ping.error().Text(), uri)));
  }
  return pool;
}

errutil::Result<std::unique_ptr<DB>> NewPostgresDB(const context::Context& ctx,
                                                   const Settings& settings) {
  KV_ASSIGN_OR_RETURN(auto primary,
                      OpenPool(ctx, settings.connection_uri, settings.root_cert, settings),
                      "primary db");
  std::vector<std::unique_ptr<Pool>> replicas;
  for (size_t i = 0; i < settings.read_replicas.size(); ++i) {
    const ReplicaSettings& r = settings.read_replicas[i];
    const std::string& cert = r.root_cert.empty() ? settings.root_cert : r.root_cert;
    // A replica has its own URI; the separate host settings belong to the primary.
    Settings own = settings;
    own.host = own.port = own.user = own.password = own.name = "";
    auto pool = OpenPool(ctx, r.connection_uri, cert, own);
    if (!pool) {
      primary->Close();
      for (auto& p : replicas) p->Close();
      return errutil::Fail(errutil::Wrapf(pool.error(), "read replica {}", i));
    }
    replicas.push_back(std::move(*pool));
  }
  return std::make_unique<DB>(std::move(primary), std::move(replicas));
}

}  // namespace kolvarine::pg
