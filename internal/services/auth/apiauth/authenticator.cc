/*
 * Authenticates API requests as middleware. RequireAuth fixes an endpoint's allowed modes, and
 * Authenticate then runs for each request: it records the client's details, classifies the bearer
 * token, has it validated as a JWT or service token, and puts the resulting identity into the
 * request's context. The next handler runs only after all of that has succeeded; every refusal
 * goes through HandleError with status 401.
 */
#include "internal/services/auth/apiauth/authenticator.h"

#include "internal/database/pg/db.h"
#include "internal/libs/errutil/error.h"
#include "internal/services/auditlog/user_agent.h"
#include "internal/services/auth/apiauth/client_ip.h"
#include "internal/services/auth/apiauth/secret_cache.h"
#include "internal/services/auth/jwt.h"
#include "internal/services/auth/tokens.h"

namespace kolvarine::apiauth {
namespace {

errutil::Error NotAllowed() {
  return errutil::Unauthorized("Authentication method not allowed for this endpoint");
}

// Any text other than the two named modes counts as a user JWT, so a new mode needs its own line
// here.
AuthMode ModeOf(std::string_view mode_text) {
  if (mode_text == identity::kAuthModeIdentityAccessToken) return AuthMode::kIdentityAccessToken;
  if (mode_text == identity::kAuthModeServiceToken) return AuthMode::kServiceToken;
  return AuthMode::kUserJWT;
}

bool Allowed(const AuthConfig& config, AuthMode mode) {
  return config.allowed_modes.test(static_cast<size_t>(mode));
}

}  // namespace

// Adds modes to those already allowed and removes none, so several of these options on one
// endpoint combine.
AuthOption WithAuthModes(std::initializer_list<AuthMode> modes) {
  std::vector<AuthMode> list(modes);
  return [list](AuthConfig& config) {
    for (AuthMode m : list) config.allowed_modes.set(static_cast<size_t>(m));
  };
}

// jwt_key_ reads the secret from deps_, not from the moved-from parameter, so deps_ has to be
// initialised first.
ApiAuthenticator::ApiAuthenticator(Deps deps)
    : deps_(std::move(deps)),
      jwt_key_(deps_.AuthSecret.span()),
      secrets_(std::make_unique<VerifiedSecrets>()) {}

// Defined here, where secret_cache.h is included, because destroying the unique_ptr needs the
// complete VerifiedSecrets type.
ApiAuthenticator::~ApiAuthenticator() = default;

// RequireAuth calls shared_from_this, which works only on an object already owned by a shared_ptr.
std::shared_ptr<ApiAuthenticator> NewApiAuthenticator(Deps deps) {
  return std::shared_ptr<ApiAuthenticator>(new ApiAuthenticator(std::move(deps)));
}

// The options are applied once, when the middleware is made, and each handler keeps a copy of the
// result. Holding `self` keeps the authenticator alive as long as any route uses it.
server::Middleware ApiAuthenticator::RequireAuth(std::vector<AuthOption> options) const {
  AuthConfig config;
  for (const AuthOption& option : options) option(config);
  std::shared_ptr<const ApiAuthenticator> self = shared_from_this();
  return [self, config](server::Handler next) -> server::Handler {
    return [self, config, next = std::move(next)](server::ResponseWriter& w, server::Request& r) {
      self->Authenticate(config, next, w, r);
    };
  };
}

void ApiAuthenticator::Authenticate(const AuthConfig& config, const server::Handler& next,
                                    server::ResponseWriter& w, server::Request& r) const {
  auto info = std::make_shared<identity::HTTPInfo>();
  info->UserAgent = r.header.Get("User-Agent");
  info->IPAddress = ClientIP(r, deps_.TrustProxyHeaders);
  info->UserAgentType = std::string(auditlog::GetUserAgentType(info->UserAgent));
  // Set before the first possible refusal, so the context already carries the client's details
  // when HandleError runs.
  r.ctx = identity::WithHTTPInfo(r.ctx, info);

  auto refuse = [&](const errutil::Err& err) { deps_.HandleError(w, r, 401, err); };
  // Kept in a named string because `token` is a view that is used until validation is over.
  const std::string authorization = r.header.Get("Authorization");
  const std::string_view token = auth::BearerToken(authorization);
  if (token.empty()) return refuse(errutil::Unauthorized("Missing authorization header"));

  std::shared_ptr<identity::Identity> caller;
  AuthMode mode = AuthMode::kUserJWT;
  const std::string_view kind = auth::ClassifyToken(token);
  if (kind == "jwt") {
    // A JWT may belong to a user or to a machine identity, which is known only after its claims
    // are read. This early test just saves the work when the endpoint takes neither.
    if (!Allowed(config, AuthMode::kUserJWT) && !Allowed(config, AuthMode::kIdentityAccessToken)) {
      return refuse(NotAllowed());
    }
    auto validated = ValidateJWTToken(r.ctx, token, info->IPAddress);
    if (!validated) return refuse(validated.error());
    caller = std::move(validated->Identity);
    mode = ModeOf(validated->Mode);
  } else if (kind == "service_token") {
    if (!Allowed(config, AuthMode::kServiceToken)) return refuse(NotAllowed());
    auto validated = ValidateServiceToken(r.ctx, token);
    if (!validated) return refuse(validated.error());
    caller = std::move(*validated);
    mode = AuthMode::kServiceToken;
  } else {
    return refuse(errutil::Unauthorized("Unsupported authentication method"));
  }
  if (caller == nullptr) return refuse(errutil::Unauthorized("Authentication failed"));
  // The exact check for JWTs. On an endpoint for users only, an identity access token passes the
  // early test and validates, but is refused here with kIdentityAccessToken.
  if (!Allowed(config, mode)) return refuse(NotAllowed());

  // Validation does not supply these request details on its own account, so they are copied from
  // `info` before the identity is published in the context.
  caller->IPAddress = info->IPAddress;
  caller->UserAgent = info->UserAgent;
  caller->UserAgentType = info->UserAgentType;
  r.ctx = identity::WithIdentity(r.ctx, caller);
  // Only user callers on endpoints that ask for it can assume privileges. This runs after
  // WithIdentity because it extends r.ctx, and before `next`, which has to see the result. A bad
  // cookie does not stop the request.
  if (caller->AuthMode == identity::kAuthModeJWT && deps_.AssumePrivilege != nullptr &&
      config.assume_privilege) {
    ApplyAssumedPrivileges(*caller, w, r);
  }
  next(w, r);
}

errutil::Result<Validated> ApiAuthenticator::ValidateJWTToken(const context::Context& ctx,
                                                              std::string_view token,
                                                              std::string_view client_ip) const {
  // Gives signature, expiry and claim errors one message, "Invalid JWT token", and keeps the cause
  // wrapped inside.
  auto invalid = [](const errutil::Err& err) {
    return errutil::Fail(errutil::Unauthorized("Invalid JWT token")
                             .WithErrf(errutil::Wrap(err, "invalid JWT"), "validateJWTToken"));
  };
  // Claims are decoded from the verified token only, so nothing in them is acted on before the
  // signature has been checked.
  auto verified = auth::VerifyHS256(token, jwt_key_, auth::Clock::now());
  if (!verified) return invalid(verified.error());
  auto claims = auth::DecodeClaims(*verified);
  if (!claims) return invalid(claims.error());

  // The token type picks the validator. Errors from ValidateUser and ValidateIdentity are returned
  // as they are, without the "Invalid JWT token" wrapping.
  if (claims->AuthTokenType == identity::kAuthTokenTypeUser) {
    KV_ASSIGN_OR_RETURN(auto user, ValidateUser(ctx, auth::ToUserClaims(*claims)));
    return Validated{std::move(user), identity::kAuthModeJWT};
  }
  if (claims->AuthTokenType == identity::kAuthTokenTypeIdentity) {
    KV_ASSIGN_OR_RETURN(auto machine,
                        ValidateIdentity(ctx, auth::ToIdentityClaims(*claims), client_ip));
    return Validated{std::move(machine), identity::kAuthModeIdentityAccessToken};
  }
  return errutil::Fail(
      errutil::Unauthorized("Unsupported token type")
          .WithErrf("validateJWTToken: unsupported authTokenType {}", claims->AuthTokenType));
}

errutil::Result<pg::Rows> ApiAuthenticator::Lookup(const context::Context& ctx,
                                                   const pg::Statement& statement) const {
  // A missing database is an ordinary error for the caller to handle, not a crash.
  if (deps_.DB == nullptr) return errutil::Fail(errutil::Err("no database"));
  // Reads go to the replica, so a change just made on the primary may not be visible yet.
  return deps_.DB->Replica().Query(ctx, statement.sql, statement.args);
}

}  // namespace kolvarine::apiauth
