#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_FROM_CONFIG_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_FROM_CONFIG_H_

// The one Redis client of the process, built from the configuration.

#include <memory>
#include <string_view>

#include "internal/config/config.h"
#include "internal/database/redis/client.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::redis {

// A Redis URL: redis://[[user][:password]@]host[:port][/db] (plain) or
// rediss://... (TLS). The port defaults to 6379 and the database to 0. The
// texts of its errors never repeat the URL, which may hold a password.
struct URLOptions {
  std::string addr;  // host:port, [v6]:port
  ClientOptions client;
};
errutil::Result<URLOptions> ParseURL(std::string_view url);

// The first form that the configuration sets, in this order: REDIS_URL (a
// server), REDIS_CLUSTER_HOSTS (a cluster), REDIS_SENTINEL_HOSTS (the master
// that sentinels name); each with 3 retries. TLS roots are the system's (the
// OpenSSL environment, SSL_CERT_FILE, can point elsewhere).
errutil::Result<std::shared_ptr<Client>> NewClientFromEnvConfig(const config::Config& cfg);

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_FROM_CONFIG_H_
