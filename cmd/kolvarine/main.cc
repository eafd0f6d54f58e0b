// The entry of kolvarine-api: logging, configuration, then Run.

#include <cstdio>
#include <memory>

#include "cmd/kolvarine/run.h"
#include "cmd/kolvarine/signals.h"
#include "internal/config/config.h"
#include "internal/libs/logutil/context_handler.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/logutil/logger.h"

namespace {

using namespace kolvarine;

logutil::Logger NewProcessLogger() {
  auto lines = std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::StreamWriter>(stdout), config::GetConfiguredLogLevel());
  return logutil::Logger(logutil::NewContextHandler(lines)).With({{"from", main::kComponentTag}});
}

void ReportConfigFailure(const logutil::Logger& logger, const errutil::Err& err) {
  if (const auto* invalid = err.As<config::ValidationError>()) {
    logger.Error("invalid environment variables");
    for (const auto& issue : invalid->Issues) logger.Error("  " + issue);
    return;
  }
  logger.Error("failed to load config", {{"error", err}});
}

}  // namespace

int main() {
  // Before any thread exists, so that every thread inherits the mask and only the
  // signal watcher ever takes SIGINT and SIGTERM.
  main::BlockStopSignals();

  logutil::Logger logger = NewProcessLogger();
  logutil::SetDefault(logger);

  auto cfg = config::LoadConfig();
  if (!cfg) {
    ReportConfigFailure(logger, cfg.error());
    return 1;
  }
  if (auto status = main::Run(*cfg, logger); !status) return 1;
  return 0;
}
