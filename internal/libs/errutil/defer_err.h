#ifndef KOLVARINE_INTERNAL_LIBS_ERRUTIL_DEFER_ERR_H_
#define KOLVARINE_INTERNAL_LIBS_ERRUTIL_DEFER_ERR_H_

#include <functional>
#include <string_view>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::errutil {

// Runs a close operation whose failure must not stop the caller (closing resources
// at shutdown): a failure is logged at ERROR through the process default logger,
// with `label` as the message and the error's text as `error`, and is otherwise
// dropped.
void DeferErr(const context::Context& ctx, const std::function<Status()>& close,
              std::string_view label);

}  // namespace kolvarine::errutil

#endif  // KOLVARINE_INTERNAL_LIBS_ERRUTIL_DEFER_ERR_H_
