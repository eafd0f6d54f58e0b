#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_REVOCATION_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_REVOCATION_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"
#include "internal/services/auth/apiauth/store.h"

namespace kolvarine::apiauth {

// Refuses an identity access token that `revocations` (the rows still in force)
// name, in their order: a row with the token's id revokes it; a row with the
// identity's id revokes every token issued before its revocation time ("revokedAt",
// else "createdAt"). `issued_at_millis` is the token's "iat" in Unix milliseconds,
// 0 without one.
errutil::Status AssertTokenIsNotRevoked(const std::vector<RevocationRow>& revocations,
                                        std::string_view token_id, int64_t issued_at_millis,
                                        const uuid::UUID& identity_id);

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_REVOCATION_H_
