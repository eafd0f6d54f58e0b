/*
 * Runs a table of revocation lists against one fixed token id, "tok-1", and one random identity,
 * checking for each case whether the token passes or which message refuses it.
 */
#include "internal/services/auth/apiauth/revocation.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {
namespace {

// Builds a timestamp that many milliseconds after the Unix epoch, the scale of issued_at_millis.
pg::Timestamp AtMillis(int64_t ms) { return pg::Timestamp(std::chrono::milliseconds(ms)); }

TEST(RevocationTest, TokenAndIdentityRevocations) {
  const uuid::UUID identity = uuid::UUID::NewRandom();
  const std::string id_text = identity.String();
  struct Case {
    const char* what;
    // Each row gives its id, then revokedAt, then createdAt. In the last case the identity row has
    // a cut-off of 1, before the issue time of 5000, so it does not refuse and the scan goes on to
    // "tok-1".
    std::vector<RevocationRow> rows;
    int64_t issued_at_millis;
    const char* message;  // nullptr: allowed
  } cases[] = {
      {"no rows", {}, 1000, nullptr},
      {"this token",
       {{"tok-1", std::nullopt, AtMillis(0)}},
       1000,
       "Failed to authorize: token has been revoked"},
      {"another token", {{"tok-2", std::nullopt, AtMillis(5000)}}, 1000, nullptr},
      {"identity, issued before",
       {{id_text, AtMillis(2000), AtMillis(9000)}},
       1000,
       "Failed to authorize: identity tokens have been revoked"},
      {"identity, issued after", {{id_text, AtMillis(2000), AtMillis(0)}}, 3000, nullptr},
      {"identity, issued at the cut-off", {{id_text, AtMillis(2000), AtMillis(0)}}, 2000, nullptr},
      {"identity without revokedAt uses createdAt",
       {{id_text, std::nullopt, AtMillis(2000)}},
       1999,
       "Failed to authorize: identity tokens have been revoked"},
      {"no iat counts as 0",
       {{id_text, AtMillis(1), AtMillis(0)}},
       0,
       "Failed to authorize: identity tokens have been revoked"},
      {"first matching row wins",
       {{id_text, AtMillis(1), AtMillis(0)}, {"tok-1", std::nullopt, AtMillis(0)}},
       5000,
       "Failed to authorize: token has been revoked"},
  };
  for (const auto& c : cases) {
    auto status = AssertTokenIsNotRevoked(c.rows, "tok-1", c.issued_at_millis, identity);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.has_value()) << c.what;
      continue;
    }
    // The error is read below, so an unexpected pass must end the test here.
    ASSERT_FALSE(status.has_value()) << c.what;
    const auto* e = status.error().As<errutil::Error>();
    // Both kinds of revocation answer 401; the message tells them apart.
    EXPECT_EQ(e->status(), 401) << c.what;
    EXPECT_EQ(e->message(), c.message) << c.what;
  }
}

}  // namespace
}  // namespace kolvarine::apiauth
