#ifndef KOLVARINE_INTERNAL_LIBS_REQUESTID_REQUESTID_H_
#define KOLVARINE_INTERNAL_LIBS_REQUESTID_REQUESTID_H_

// Request ids: made at the edge, carried in the request context, echoed in the
// "X-Request-Id" response header and on every log line of the request.

#include <string>
#include <string_view>

#include "internal/libs/context/context.h"

namespace kolvarine::requestid {

// A fresh id: "req-" then 14 lower-case base32 characters of 9 random bytes.
// `prefix` goes between "req-" and the random part ("eu-", "us-" in the cloud).
std::string New(std::string_view prefix = "");

context::Context WithRequestID(const context::Context& ctx, std::string id);
// The same with a fresh id (New(prefix)), made in the context's own memory.
context::Context WithNewRequestID(const context::Context& ctx, std::string_view prefix = "");
// The request id of `ctx`, or "" when there is none.
std::string FromContext(const context::Context& ctx);
// The same without a copy: valid while `ctx` (or a context derived from it) is.
std::string_view View(const context::Context& ctx);

}  // namespace kolvarine::requestid

#endif  // KOLVARINE_INTERNAL_LIBS_REQUESTID_REQUESTID_H_
