#ifndef KOLVARINE_INTERNAL_CONFIG_REPLICAS_H_
#define KOLVARINE_INTERNAL_CONFIG_REPLICAS_H_

#include <string_view>
#include <vector>

#include "internal/config/config.h"

namespace kolvarine::config {

// Decodes DB_READ_REPLICAS: a JSON list of objects with DB_CONNECTION_URI and,
// optionally, DB_ROOT_CERT (keys matched in any letter case, others ignored). The
// error text never quotes the input: the URIs hold passwords.
errutil::Result<std::vector<DBReadReplica>> ParseDBReadReplicas(std::string_view text);

}  // namespace kolvarine::config

#endif  // KOLVARINE_INTERNAL_CONFIG_REPLICAS_H_
