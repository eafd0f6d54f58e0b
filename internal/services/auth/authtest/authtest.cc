/*
 * Fills a test database with callers and makes tokens that match them. The Add functions generate
 * the ids themselves, insert the rows and return a struct of what the caller needs; the claims
 * builders copy from those structs, so a token agrees with its rows. An organisation comes first,
 * because users and identities take its id. Sign turns claims into a normal token, while Forge
 * assembles one from raw texts. No function here opens a transaction, so rows inserted before a
 * failing statement are not undone here.
 */
#include "internal/services/auth/authtest/authtest.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "internal/libs/base64/base64.h"
#include "internal/services/auth/bcrypt.h"
#include "internal/services/auth/jwt.h"

namespace kolvarine::authtest {
namespace {

int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Each byte becomes exactly two digits, so 16 bytes give 32 characters; the padding keeps the
// leading zero of a byte such as 0x0a.
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  std::string out;
  for (unsigned char c : raw) out += fmt::format("{:02x}", c);
  return out;
}

errutil::Result<Organization> AddOrganization(pg::Querier& db, std::string_view name,
                                              std::optional<uuid::UUID> root,
                                              std::optional<uuid::UUID> parent) {
  // The slug is the id's text, so organisations may share a name without sharing a slug.
  Organization org{uuid::UUID::NewRandom(), std::string(name)};
  KV_RETURN_IF_ERROR(
      db.Exec(context::Context::Background(),
              R"(INSERT INTO organizations (id, name, slug, "rootOrgId", "parentOrgId")
         VALUES (@id, @name, @slug, @root, @parent))",
              {{"id", org.id},
               {"name", org.name},
               {"slug", org.id.String()},
               {"root", root},
               {"parent", parent}}));
  return org;
}

// Inserts the user before the session and the membership, which both refer to its id. The access
// version goes into the session row here and into the claims through UserClaims, and ValidateUser
// demands that the two are equal.
errutil::Result<User> AddUser(pg::Querier& db, const uuid::UUID& org) {
  User user{uuid::UUID::NewRandom(), uuid::UUID::NewRandom(), "", 1};
  user.email = "user-" + user.id.String().substr(0, 8) + "@example.test";
  const auto ctx = context::Context::Background();
  KV_RETURN_IF_ERROR(db.Exec(ctx,
                             R"(INSERT INTO users (id, email, username, "isAccepted")
                                VALUES (@id, @email, @email, true))",
                             {{"id", user.id}, {"email", user.email}}));
  KV_RETURN_IF_ERROR(
      db.Exec(ctx,
              R"(INSERT INTO auth_token_sessions (id, "userId", "accessVersion")
                                VALUES (@id, @user, @version))",
              {{"id", user.session_id}, {"user", user.id}, {"version", user.access_version}}));
  KV_RETURN_IF_ERROR(db.Exec(ctx,
                             R"(INSERT INTO memberships (scope, "scopeOrgId", "actorUserId", status)
                                VALUES ('organization', @org, @user, 'accepted'))",
                             {{"org", org}, {"user", user.id}}));
  return user;
}

// The token_id made here becomes the id of the access-token row and, in IdentityClaims, both jti
// and identityAccessTokenId, which ties a signed token to its row.
errutil::Result<MachineIdentity> AddIdentity(pg::Querier& db, const uuid::UUID& org) {
  MachineIdentity identity{uuid::UUID::NewRandom(), "", "universal-auth", uuid::UUID::NewRandom()};
  identity.name = "machine-" + identity.id.String().substr(0, 8);
  const auto ctx = context::Context::Background();
  KV_RETURN_IF_ERROR(
      db.Exec(ctx, R"(INSERT INTO identities (id, name, "orgId") VALUES (@id, @name, @org))",
              {{"id", identity.id}, {"name", identity.name}, {"org", org}}));
  KV_RETURN_IF_ERROR(
      db.Exec(ctx,
              R"(INSERT INTO memberships (scope, "scopeOrgId", "actorIdentityId", status)
         VALUES ('organization', @org, @identity, 'accepted'))",
              {{"org", org}, {"identity", identity.id}}));
  KV_RETURN_IF_ERROR(db.Exec(ctx,
                             R"(INSERT INTO identity_universal_auths ("identityId")
                                VALUES (@identity))",
                             {{"identity", identity.id}}));
  KV_RETURN_IF_ERROR(db.Exec(
      ctx,
      R"(INSERT INTO identity_access_tokens
           (id, "identityId", "authMethod", "accessTokenTTL", "accessTokenMaxTTL")
         VALUES (@id, @identity, @method, 0, 0))",
      {{"id", identity.token_id}, {"identity", identity.id}, {"method", identity.auth_method}}));
  return identity;
}

errutil::Result<ServiceToken> AddServiceToken(pg::Querier& db, std::string_view project_id,
                                              std::optional<pg::Timestamp> expires_at) {
  ServiceToken t{uuid::UUID::NewRandom(), RandomHex(16), ""};
  t.token = "st." + t.id.String() + "." + t.secret;
  // Only the hash is stored; the clear secret goes back in the returned struct. Its 32 hex digits
  // lie below bcrypt's 72 bytes, so all of them count, and cost 4 means 2^4 = 16 rounds.
  std::optional<std::string> hash = auth::BcryptHash(t.secret, 4);
  if (!hash) return errutil::Fail(errutil::Err("bcrypt refused to hash"));
  // The statement takes microseconds since the epoch as text and divides them into seconds:
  // 1500000 becomes 1.5. An unset expiry stays null, as to_timestamp of null is null.
  std::optional<std::string> expires;
  if (expires_at) {
    expires = std::to_string(expires_at->time_since_epoch().count());
  }
  KV_RETURN_IF_ERROR(
      db.Exec(context::Context::Background(),
              R"(INSERT INTO service_tokens (id, name, "projectId", "secretHash", "expiresAt")
         VALUES (@id, @name, @project, @hash,
                 to_timestamp(@expiresMicros::bigint / 1000000.0)))",
              {{"id", t.id},
               {"name", "token-" + t.id.String().substr(0, 8)},
               {"project", project_id},
               {"hash", *hash},
               {"expiresMicros", expires}}));
  return t;
}

boost::json::object UserClaims(const User& user, const uuid::UUID& org, std::chrono::seconds ttl) {
  // One reading of the clock serves iat and exp, so they differ by exactly ttl. A negative ttl
  // makes a token that has already expired.
  const int64_t now = UnixNow();
  return {{"authTokenType", "accessToken"},
          {"authMethod", "email"},
          {"userId", user.id.String()},
          {"tokenVersionId", user.session_id.String()},
          {"accessVersion", user.access_version},
          {"organizationId", org.String()},
          {"isMfaVerified", false},
          {"iat", now},
          {"exp", now + ttl.count()}};
}

boost::json::object IdentityClaims(const MachineIdentity& identity, const uuid::UUID& org,
                                   std::chrono::seconds ttl) {
  // The organisation is written as its own root and parent. With a positive ttl these claims
  // satisfy HasFullRenewClaims; with zero or less both TTL claims fail its last condition.
  const int64_t now = UnixNow();
  return {{"authTokenType", "identityAccessToken"},
          {"authMethod", identity.auth_method},
          {"identityId", identity.id.String()},
          {"identityName", identity.name},
          {"identityAccessTokenId", identity.token_id.String()},
          {"jti", identity.token_id.String()},
          {"orgId", org.String()},
          {"rootOrgId", org.String()},
          {"parentOrgId", org.String()},
          {"accessTokenTTL", ttl.count()},
          {"accessTokenMaxTTL", ttl.count()},
          {"iat", now},
          {"exp", now + ttl.count()}};
}

std::string Sign(const boost::json::object& claims, std::string_view secret) {
  return auth::SignHS256(claims, {reinterpret_cast<const uint8_t*>(secret.data()), secret.size()});
}

std::string Forge(std::string_view header, std::string_view claims, std::string_view key,
                  const EVP_MD* md) {
  // The texts are encoded without being parsed, so they need not be valid JSON.
  std::string input = base64::EncodeURL(header) + "." + base64::EncodeURL(claims);
  std::string signature;
  if (md != nullptr) {
    unsigned char out[EVP_MAX_MD_SIZE];
    // HMAC writes the digest's real length to n, 32 for SHA-256, and only that part of the buffer
    // is encoded.
    unsigned int n = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), out, &n);
    signature = base64::EncodeURL(std::string_view(reinterpret_cast<char*>(out), n));
  }
  // The second dot is written even without a signature, so an unsigned token still has three
  // segments, the last one empty.
  return input + "." + signature;
}

}  // namespace kolvarine::authtest
