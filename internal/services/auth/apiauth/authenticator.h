#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_AUTHENTICATOR_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_AUTHENTICATOR_H_

// ApiAuthenticator authenticates every request of an authenticated route group:
//
//   auto auth = apiauth::NewApiAuthenticator({...});
//   group.Use(auth->RequireAuth({apiauth::WithAuthModes({apiauth::AuthMode::kUserJWT,
//                                                        apiauth::AuthMode::kIdentityAccessToken,
//                                                        apiauth::AuthMode::kServiceToken})}));
//
// The middleware reads the bearer token, turns it into an identity::Identity
// (user session JWT, machine-identity access JWT or service token), attaches it
// to the request context and calls the next stage; any refusal goes to the error
// handler, whose answer carries the error's own kind and status. It reads
// PostgreSQL (the read replicas) and, for identity tokens with a use limit, the
// key-value store, so it must run on the handler pool, never on an I/O thread.
// It keeps no state between requests except a bounded cache of verified
// service-token secrets; every method is safe from any thread.

#include <bitset>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/pg/conn.h"
#include "internal/database/pg/rows.h"
#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/secret_bytes.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/identity/identity.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/http.h"
#include "internal/services/auth/claims.h"
#include "internal/services/auth/hmac.h"

namespace kolvarine::pg {
class DB;
}  // namespace kolvarine::pg
namespace kolvarine::keystore {
class KeyStore;
}

namespace kolvarine::apiauth {

enum class AuthMode : int { kUserJWT = 0, kIdentityAccessToken = 1, kServiceToken = 2 };

// Which token kinds a route group accepts; none by default.
struct AuthConfig {
  std::bitset<3> allowed_modes;
  bool assume_privilege = true;
};
using AuthOption = std::function<void(AuthConfig&)>;
// Adds each mode to the accepted ones.
AuthOption WithAuthModes(std::initializer_list<AuthMode> modes);

// What assumed-privilege verification is given about the request.
struct VerifyTokenOpts {
  std::string Token;
  uuid::UUID TokenVersionID;
  std::string AuthMethod;
  uuid::UUID OrgID;
};

// Verifies the assumed-privileges cookie of a user-token request.
class AssumePrivilegeVerifier {
 public:
  virtual ~AssumePrivilegeVerifier() = default;
  virtual errutil::Result<identity::AssumedPrivilegeDetails> VerifyAssumePrivilegeToken(
      const context::Context& ctx, const VerifyTokenOpts& opts) const = 0;
};

// Answers a failed request: (writer, request, status, error).
using ErrorHandler =
    std::function<void(server::ResponseWriter&, const server::Request&, int, const errutil::Err&)>;

struct Deps {
  logutil::Logger Logger;
  // Borrowed; outlives the authenticator. Without one (tests of routes alone)
  // every token is refused with a database failure.
  pg::DB* DB = nullptr;
  std::shared_ptr<keystore::KeyStore> KeyStore;
  // The bytes of AUTH_SECRET, which signs the JWTs.
  cipher::SecretBytes AuthSecret;
  // Absent until assumed privileges are part of the build.
  std::shared_ptr<const AssumePrivilegeVerifier> AssumePrivilege;
  ErrorHandler HandleError;
  // TRUST_PROXY_HEADERS: take the client's address from "X-Real-IP" and
  // "X-Forwarded-For".
  bool TrustProxyHeaders = false;
};

// A validated token: the caller and the mode text ("jwt", "identity_access_token"
// or "service_token").
struct Validated {
  std::shared_ptr<identity::Identity> Identity;
  std::string Mode;
};

class VerifiedSecrets;

class ApiAuthenticator : public std::enable_shared_from_this<ApiAuthenticator> {
 public:
  ~ApiAuthenticator();

  // The middleware of a route group accepting the modes of `options`.
  server::Middleware RequireAuth(std::vector<AuthOption> options) const;

  // A user session token or a machine-identity access token. `client_ip` is
  // checked against the identity's trusted IPs when not empty.
  errutil::Result<Validated> ValidateJWTToken(const context::Context& ctx, std::string_view token,
                                              std::string_view client_ip) const;
  // "st.<id>.<secret>".
  errutil::Result<std::shared_ptr<identity::Identity>> ValidateServiceToken(
      const context::Context& ctx, std::string_view token) const;

 private:
  friend std::shared_ptr<ApiAuthenticator> NewApiAuthenticator(Deps deps);
  explicit ApiAuthenticator(Deps deps);

  void Authenticate(const AuthConfig& config, const server::Handler& next,
                    server::ResponseWriter& w, server::Request& r) const;
  void ApplyAssumedPrivileges(const identity::Identity& caller, server::ResponseWriter& w,
                              server::Request& r) const;

  // user_token.cc
  errutil::Result<std::shared_ptr<identity::Identity>> ValidateUser(
      const context::Context& ctx, const auth::UserJWTClaims& claims) const;
  // identity_token.cc
  errutil::Result<std::shared_ptr<identity::Identity>> ValidateIdentity(
      const context::Context& ctx, const auth::IdentityJWTClaims& claims,
      std::string_view client_ip) const;

  // The rows of `statement` on a read replica: each token kind's look-ups are one
  // statement, so a request makes one round trip.
  errutil::Result<pg::Rows> Lookup(const context::Context& ctx,
                                   const pg::Statement& statement) const;

  Deps deps_;
  // AUTH_SECRET, prepared once for every token's signature check.
  const auth::HmacSHA256 jwt_key_;
  std::unique_ptr<VerifiedSecrets> secrets_;
};

std::shared_ptr<ApiAuthenticator> NewApiAuthenticator(Deps deps);

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_AUTHENTICATOR_H_
