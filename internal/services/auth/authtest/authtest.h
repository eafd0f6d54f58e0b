#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_AUTHTEST_AUTHTEST_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_AUTHTEST_AUTHTEST_H_

// For tests, benchmarks and the demo: callers of every kind written into a
// database holding the shared schema, and tokens for them signed with a given
// auth secret.
//
//   auto org = authtest::AddOrganization(pool, "Acme");
//   auto user = authtest::AddUser(pool, org->id);
//   std::string token = authtest::Sign(authtest::UserClaims(*user, org->id), secret);

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include <boost/json/object.hpp>

#include "internal/database/pg/querier.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/uuid/uuid.h"

namespace kolvarine::authtest {

struct Organization {
  uuid::UUID id;
  std::string name;
};
errutil::Result<Organization> AddOrganization(pg::Querier& db, std::string_view name,
                                              std::optional<uuid::UUID> root = std::nullopt,
                                              std::optional<uuid::UUID> parent = std::nullopt);

struct User {
  uuid::UUID id;
  uuid::UUID session_id;
  std::string email;
  int access_version = 1;
};
// An accepted user with one session and an accepted, active membership of `org`.
errutil::Result<User> AddUser(pg::Querier& db, const uuid::UUID& org);

struct MachineIdentity {
  uuid::UUID id;
  std::string name;
  std::string auth_method;
  // An access-token row of the identity (TTL 0, no use limit).
  uuid::UUID token_id;
};
// An identity of `org` with an active membership, a universal-auth row (trusted
// IPs: every address) and an access-token row.
errutil::Result<MachineIdentity> AddIdentity(pg::Querier& db, const uuid::UUID& org);

struct ServiceToken {
  uuid::UUID id;
  std::string secret;
  // "st.<id>.<secret>".
  std::string token;
};
// A token of `project_id` whose secret is stored as a bcrypt hash of cost 4.
errutil::Result<ServiceToken> AddServiceToken(
    pg::Querier& db, std::string_view project_id,
    std::optional<pg::Timestamp> expires_at = std::nullopt);

// Claims as the platform issues them, valid for `ttl` from now.
boost::json::object UserClaims(const User& user, const uuid::UUID& org,
                               std::chrono::seconds ttl = std::chrono::hours(1));
// With the full renew claims, so that the access-token row is not read.
boost::json::object IdentityClaims(const MachineIdentity& identity, const uuid::UUID& org,
                                   std::chrono::seconds ttl = std::chrono::hours(1));

std::string Sign(const boost::json::object& claims, std::string_view secret);

// A token that this server never signs: any header text over any claims text,
// signed by HMAC with `md` under `key`, or with an empty signature when `md` is
// null.
std::string Forge(std::string_view header, std::string_view claims, std::string_view key,
                  const EVP_MD* md);

// A random text of `bytes` random bytes in hex.
std::string RandomHex(size_t bytes);

}  // namespace kolvarine::authtest

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_AUTHTEST_AUTHTEST_H_
