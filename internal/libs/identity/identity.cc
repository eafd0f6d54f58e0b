/*
 * Attaches the caller's identity, the request details and any assumed privileges to a context,
 * each under its own key type, and looks values up by the same keys. The With functions hand back
 * a context, and that result is the one to pass on.
 */
#include "internal/libs/identity/identity.h"

#include "internal/libs/errutil/error.h"

namespace kolvarine::identity {
namespace {

struct IdentityKey {};
struct HTTPInfoKey {};
struct AssumedPrivilegeKey {};

}  // namespace

context::Context WithIdentity(const context::Context& ctx,
                              std::shared_ptr<const Identity> identity) {
  return ctx.WithValueAt<IdentityKey>(std::move(identity));
}

errutil::Result<std::shared_ptr<const Identity>> IdentityFromContext(const context::Context& ctx) {
  auto identity = FindIdentity(ctx);
  // A null pointer stored by WithIdentity ends here too, so callers that get a value need not
  // check it for null.
  if (identity == nullptr) return errutil::Fail(errutil::Unauthorized("Authentication required"));
  return identity;
}

std::shared_ptr<const Identity> FindIdentity(const context::Context& ctx) {
  return ctx.ValueAt<IdentityKey, Identity>();
}

context::Context WithHTTPInfo(const context::Context& ctx, std::shared_ptr<const HTTPInfo> info) {
  return ctx.WithValueAt<HTTPInfoKey>(std::move(info));
}

context::Context WithAssumedPrivilege(const context::Context& ctx,
                                      std::shared_ptr<const AssumedPrivilegeDetails> details) {
  return ctx.WithValueAt<AssumedPrivilegeKey>(std::move(details));
}

std::shared_ptr<const AssumedPrivilegeDetails> AssumedPrivilegeFromContext(
    const context::Context& ctx) {
  return ctx.ValueAt<AssumedPrivilegeKey, AssumedPrivilegeDetails>();
}

}  // namespace kolvarine::identity
