#ifndef KOLVARINE_CMD_KOLVARINE_RUN_H_
#define KOLVARINE_CMD_KOLVARINE_RUN_H_

// Everything the process does after its configuration is loaded: open the owned
// resources in a fixed order, wire the services, serve until the first reason to
// stop, then stop in order and close the resources in reverse.

#include "internal/config/config.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::main {

// The tag bound as `from` to every line of the process.
inline constexpr const char* kComponentTag = "kolvarine-api";

// A start-up failure is logged at ERROR once, closes what was open and is
// returned; an orderly stop (whatever its reason) returns success. SIGINT and
// SIGTERM must be blocked in the calling thread before it is called.
errutil::Status Run(const config::Config& cfg, const logutil::Logger& logger);

}  // namespace kolvarine::main

#endif  // KOLVARINE_CMD_KOLVARINE_RUN_H_
