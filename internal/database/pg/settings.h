#ifndef KOLVARINE_INTERNAL_DATABASE_PG_SETTINGS_H_
#define KOLVARINE_INTERNAL_DATABASE_PG_SETTINGS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/pool.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::pg {

struct ReplicaSettings {
  std::string connection_uri;
  // Standard base64 of PEM text; empty means the primary's.
  std::string root_cert;
};

// What the database handle needs of the configuration.
struct Settings {
  std::string connection_uri;  // DB_CONNECTION_URI
  std::string root_cert;       // DB_ROOT_CERT
  std::vector<ReplicaSettings> read_replicas;
  // Used for the primary only when connection_uri is empty (DB_HOST, DB_PORT, ...).
  std::string host, port, user, password, name;
  int max_conns = 10;
  std::chrono::milliseconds connect_timeout{10'000};
};

// The pool options for one server: the URI (or, when it is empty, the separate
// settings of `fallback`) with the TLS rules applied. A root certificate makes the
// connection use TLS and verify the server against it ("verify-full" in the URI
// also checks the host name); without one, sslmode "no-verify" means TLS without
// verification, and any other mode is the URI's own. Error texts never contain the
// password.
errutil::Result<PoolOptions> BuildPoolOptions(std::string_view uri, std::string_view root_cert,
                                              const Settings& fallback);

// `text` with every occurrence of the password of `uri` replaced by "xxxxx".
std::string RedactPassword(std::string text, std::string_view uri);

}  // namespace kolvarine::pg

#endif  // KOLVARINE_INTERNAL_DATABASE_PG_SETTINGS_H_
