/*
 * Judges a token in one pass over rows already in memory: the first row that refuses it decides
 * the error, and an empty list lets it through.
 */
#include "internal/services/auth/apiauth/revocation.h"

#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {

errutil::Status AssertTokenIsNotRevoked(const std::vector<RevocationRow>& revocations,
                                        std::string_view token_id, int64_t issued_at_millis,
                                        const uuid::UUID& identity_id) {
  const std::string identity_text = identity_id.String();
  for (const RevocationRow& row : revocations) {
    if (row.ID == token_id) {
      return errutil::Fail(
          errutil::Unauthorized("Failed to authorize: token has been revoked")
              .WithErrf("assertTokenIsNotRevoked(tokenId={}): token revoked", token_id));
    }
    if (row.ID == identity_text) {
      const pg::Timestamp cutoff = row.RevokedAt.value_or(row.CreatedAt);
      // Rounding down matches the millisecond scale of the issue time: a cut-off at 2000.7 ms
      // becomes 2000, so a token issued at 2000 passes the strict comparison below.
      const int64_t cutoff_millis =
          std::chrono::floor<std::chrono::milliseconds>(cutoff.time_since_epoch()).count();
      // A later issue time does not end the scan; a following row may still refuse the token.
      if (issued_at_millis < cutoff_millis) {
        return errutil::Fail(
            errutil::Unauthorized("Failed to authorize: identity tokens have been revoked")
                .WithErrf("assertTokenIsNotRevoked(identityId={}): identity tokens revoked",
                          identity_text));
      }
    }
  }
  return {};
}

}  // namespace kolvarine::apiauth
