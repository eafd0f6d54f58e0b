#include "internal/services/auth/apiauth/use_counter.h"

#include <fmt/format.h>

#include "internal/database/redis/reply.h"
#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {
namespace {

// The whole check in one round trip, run atomically by the server. KEYS[1] the
// counter; ARGV[1] its first value (limit - 1), ARGV[2] its expiry in seconds.
// Replies 1 when the use is allowed and 0 when the uses were used up already;
// no concurrent use can come between its read and its decrement. A value that
// is not a decimal int64 (what from_chars would read) starts afresh.
constexpr std::string_view kUseScript = R"(
local key, first, ttl = KEYS[1], ARGV[1], ARGV[2]
local v = redis.call('GET', key)
if not v then
  redis.call('SET', key, first, 'EX', ttl)
  return 1
end
local negative, digits = string.match(v, '^(%-?)(%d+)$')
if digits then
  digits = string.gsub(digits, '^0+(%d)', '%1')
  local bound = negative == '-' and '9223372036854775808' or '9223372036854775807'
  if #digits > 19 or (#digits == 19 and digits > bound) then digits = nil end
end
if not digits then
  redis.call('SET', key, first, 'EX', ttl)
  return 1
end
if negative == '-' or string.match(digits, '^0+$') then return 0 end
redis.call('DECRBY', key, 1)
return 1
)";

errutil::Error Exhausted(std::string_view token_id) {
  return errutil::Unauthorized("Failed to authorize: token usage limit reached")
      .WithErrf("checkAndDecrementUsesRemaining(tokenId={}): usage limit exhausted", token_id);
}

}  // namespace

std::string UsesRemainingKey(const uuid::UUID& identity_id, std::string_view token_id) {
  return fmt::format("identity-token-uses-remaining:{}:{}", identity_id.String(), token_id);
}

errutil::Status CheckAndDecrementUsesRemaining(const context::Context& ctx,
                                               keystore::KeyStore& store, std::string_view token_id,
                                               int64_t limit, const uuid::UUID& identity_id) {
  const std::string seconds = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(kUsesRemainingExpiry).count());
  auto used = redis::AsInteger(store.Eval(ctx, std::string(kUseScript),
                                          {UsesRemainingKey(identity_id, token_id)},
                                          {std::to_string(limit - 1), seconds}));
  if (!used) {
    return errutil::Fail(errutil::InternalServer("Failed to check token usage")
                             .WithErrf(used.error(),
                                       "checkAndDecrementUsesRemaining(identityId={}, tokenId={})",
                                       identity_id.String(), token_id));
  }
  if (*used == 0) return errutil::Fail(Exhausted(token_id));
  return {};
}

}  // namespace kolvarine::apiauth
