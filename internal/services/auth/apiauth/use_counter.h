#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_USE_COUNTER_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_USE_COUNTER_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/keystore/keystore.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::apiauth {

// The key holding how many uses an identity access token has left.
std::string UsesRemainingKey(const uuid::UUID& identity_id, std::string_view token_id);
inline constexpr std::chrono::hours kUsesRemainingExpiry{24 * 30};

// Counts one use of a token that may be used `limit` (> 0) times, and refuses it
// once they are used up. The first use creates the counter (only if it is still
// absent) with limit - 1 and a 30-day expiry; later uses decrement it atomically,
// leaving its expiry alone. Concurrent uses are counted exactly, so a token with
// limit N is accepted N times. A counter that holds no number is started afresh.
// One round trip: the server runs the whole check as one script.
errutil::Status CheckAndDecrementUsesRemaining(const context::Context& ctx,
                                               keystore::KeyStore& store, std::string_view token_id,
                                               int64_t limit, const uuid::UUID& identity_id);

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_USE_COUNTER_H_
