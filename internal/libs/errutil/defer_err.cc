/*
 * Runs a cleanup callback and logs its failure instead of returning it.
 */
#include "internal/libs/errutil/defer_err.h"

#include "internal/libs/logutil/logger.h"

namespace kolvarine::errutil {

void DeferErr(const context::Context& ctx, const std::function<Status()>& close,
              std::string_view label) {
  // An empty function counts as nothing to close.
  if (!close) return;
  if (Status status = close(); !status) {
    logutil::Default().ErrorContext(ctx, label, {{"error", status.error()}});
  }
}

}  // namespace kolvarine::errutil
