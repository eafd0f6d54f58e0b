#include "internal/services/auth/apiauth/use_counter.h"

#include <charconv>

#include <fmt/format.h>

#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {
namespace {

std::optional<int64_t> ParseInt(std::string_view text) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

errutil::Error Exhausted(std::string_view token_id, std::string_view how) {
  return errutil::Unauthorized("Failed to authorize: token usage limit reached")
      .WithErrf("checkAndDecrementUsesRemaining(tokenId={}): usage limit exhausted{}", token_id,
                how);
}

}  // namespace

std::string UsesRemainingKey(const uuid::UUID& identity_id, std::string_view token_id) {
  return fmt::format("identity-token-uses-remaining:{}:{}", identity_id.String(), token_id);
}

errutil::Status CheckAndDecrementUsesRemaining(const context::Context& ctx,
                                               keystore::KeyStore& store, std::string_view token_id,
                                               int64_t limit, const uuid::UUID& identity_id) {
  const std::string key = UsesRemainingKey(identity_id, token_id);
  const std::string first_value = std::to_string(limit - 1);
  auto set_failed = [&](const errutil::Err& err) {
    return errutil::Fail(
        errutil::InternalServer("Failed to set token usage counter")
            .WithErrf(err, "checkAndDecrementUsesRemaining(tokenId={})", token_id));
  };

  auto stored = store.GetItem(ctx, key);
  if (!stored) {
    return errutil::Fail(errutil::InternalServer("Failed to check token usage")
                             .WithErrf(stored.error(),
                                       "checkAndDecrementUsesRemaining(identityId={}, tokenId={})",
                                       identity_id.String(), token_id));
  }
  // A missing key reads as the empty text.
  if (stored->empty()) {
    auto created = store.SetItemWithExpiryNX(ctx, key, kUsesRemainingExpiry, first_value);
    if (!created) return set_failed(created.error());
    if (*created) return {};
    // Another request created it first: this use is one of those it counts.
  } else {
    std::optional<int64_t> remaining = ParseInt(*stored);
    if (!remaining) {
      auto reset = store.SetItemWithExpiry(ctx, key, kUsesRemainingExpiry, first_value);
      if (!reset) return set_failed(reset.error());
      return {};
    }
    if (*remaining <= 0) return errutil::Fail(Exhausted(token_id, ""));
  }
  auto left = store.IncrementBy(ctx, key, -1);
  if (!left) {
    return errutil::Fail(
        errutil::InternalServer("Failed to decrement token usage")
            .WithErrf(left.error(), "checkAndDecrementUsesRemaining(tokenId={})", token_id));
  }
  if (*left < 0) return errutil::Fail(Exhausted(token_id, " after decrement"));
  return {};
}

}  // namespace kolvarine::apiauth
