/*
 * Turns the JSON claims of a token into typed structs. DecodeClaims reads the claims of user and
 * identity tokens alike into one UnifiedJWTClaims; ToUserClaims and ToIdentityClaims then copy out
 * the fields of one kind. The reading goes through FieldReader, whose calls chain and which
 * remembers the first failure, so the status is tested once at the end. Nested objects get a
 * reader of their own, whose failure is passed outward with Take.
 */
#include "internal/services/auth/claims.h"

#include <boost/json/serialize.hpp>

#include "internal/services/auth/jwt.h"

namespace kolvarine::auth {
namespace {

// Reads keys of one JSON object into typed fields, keeping the first failure. A
// missing key or null leaves the field as it is.
class FieldReader {
 public:
  // Keeps a reference, so the JSON object must outlive the reader.
  explicit FieldReader(const boost::json::object& object) : object_(object) {}

  FieldReader& Text(std::string_view key, std::string& out) {
    if (const boost::json::value* v = Find(key)) {
      if (v->is_string()) {
        out = std::string(v->as_string());
      } else {
        Fail(key, "not a text");
      }
    }
    return *this;
  }

  FieldReader& Bool(std::string_view key, bool& out) {
    if (const boost::json::value* v = Find(key)) {
      if (v->is_bool()) {
        out = v->as_bool();
      } else {
        Fail(key, "not a boolean");
      }
    }
    return *this;
  }

  // A whole number within 64 bits, written without fraction or exponent.
  FieldReader& Int(std::string_view key, int64_t& out) {
    if (const boost::json::value* v = Find(key)) {
      if (v->is_int64()) {
        out = v->as_int64();
      } else {
        Fail(key, "not a 64-bit integer");
      }
    }
    return *this;
  }

  FieldReader& Id(std::string_view key, uuid::UUID& out) {
    if (const boost::json::value* v = Find(key)) {
      // A value of another type and a text that does not parse both leave id empty and so give the
      // same failure.
      std::optional<uuid::UUID> id;
      if (v->is_string()) id = uuid::UUID::Parse(v->as_string());
      if (id) {
        out = *id;
      } else {
        Fail(key, "not a UUID");
      }
    }
    return *this;
  }

  FieldReader& Date(std::string_view key, std::optional<int64_t>& out) {
    // Date does not go through Find, so it has to test for an earlier failure itself.
    if (!status_) return *this;
    auto date = NumericDate(object_, key);
    if (date) {
      out = *date;
    } else {
      Fail(key, "not a number");
    }
    return *this;
  }

  FieldReader& Texts(std::string_view key, std::vector<std::string>& out) {
    const boost::json::value* v = Find(key);
    if (v == nullptr) return *this;
    if (v->is_string()) {
      // A single text is read as a list of one, since JWT allows both forms for aud.
      out = {std::string(v->as_string())};
      return *this;
    }
    if (!v->is_array()) return Fail(key, "not a text or a list of texts");
    out.clear();
    for (const auto& item : v->as_array()) {
      // A null entry is a failure, unlike a null under the key itself. Entries read before it stay
      // in out, but DecodeClaims drops the whole result on failure.
      if (!item.is_string()) return Fail(key, "not a text or a list of texts");
      out.emplace_back(item.as_string());
    }
    return *this;
  }

  // The object under `key`, or nullptr when it is missing or null.
  const boost::json::object* Object(std::string_view key) {
    const boost::json::value* v = Find(key);
    if (v == nullptr) return nullptr;
    if (!v->is_object()) {
      Fail(key, "not an object");
      return nullptr;
    }
    return &v->as_object();
  }

  // The key's JSON text whatever it holds, null included.
  FieldReader& Raw(std::string_view key, std::string& out) {
    // Bypasses Find, which hides null: a missing key leaves out as it was, while null gives the
    // text "null". ValidateUser tests mcp for emptiness and so tells the two apart.
    if (const boost::json::value* v = object_.if_contains(key)) out = boost::json::serialize(*v);
    return *this;
  }

  FieldReader& Fail(std::string_view key, std::string_view what) {
    // A later failure must not replace the first, so the error names the earliest bad claim in
    // reading order.
    if (status_) status_ = errutil::Fail(errutil::Errorf("claim \"{}\": {}", key, what));
    return *this;
  }
  // For nested objects: the first failure of `inner`, prefixed with this key.
  FieldReader& Take(std::string_view key, const FieldReader& inner) {
    // Looks at the status of inner as it is now, so Take must come after the last read through
    // inner.
    if (status_ && !inner.status_) {
      status_ = errutil::Fail(errutil::Wrapf(inner.status_.error(), "claim \"{}\"", key));
    }
    return *this;
  }

  const errutil::Status& status() const { return status_; }

 private:
  const boost::json::value* Find(std::string_view key) const {
    // After a failure each key looks absent, which turns the remaining look-ups of a chain into
    // no-ops.
    if (!status_) return nullptr;
    const boost::json::value* v = object_.if_contains(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  const boost::json::object& object_;
  errutil::Status status_;
};

// Sets the pointer of each method whose object is present; a missing or null one stays unset,
// while an empty object still gives a struct, with its fields at their defaults.
void ReadIdentityAuth(FieldReader& outer, IdentityAuth& out) {
  const boost::json::object* auth = outer.Object("identityAuth");
  if (auth == nullptr) return;
  FieldReader r(*auth);
  if (const boost::json::object* o = r.Object("oidc")) {
    auto oidc = std::make_shared<identity::AuthOIDC>();
    FieldReader claims_reader(*o);
    if (const boost::json::object* claims = claims_reader.Object("Claims")) {
      for (const auto& [name, value] : *claims) {
        // Null values are left out of the map; a number, list or other type fails.
        if (value.is_string()) {
          oidc->Claims[std::string(name)] = std::string(value.as_string());
        } else if (!value.is_null()) {
          claims_reader.Fail("Claims", "not a map of texts");
        }
      }
    }
    r.Take("oidc", claims_reader);
    out.OIDC = std::move(oidc);
  }
  if (const boost::json::object* o = r.Object("kubernetes")) {
    auto k8s = std::make_shared<identity::AuthKubernetes>();
    FieldReader k(*o);
    k.Text("Namespace", k8s->Namespace).Text("Name", k8s->Name);
    r.Take("kubernetes", k);
    out.Kubernetes = std::move(k8s);
  }
  if (const boost::json::object* o = r.Object("aws")) {
    auto aws = std::make_shared<identity::AuthAWS>();
    FieldReader a(*o);
    a.Text("AccountID", aws->AccountID)
        .Text("ARN", aws->ARN)
        .Text("UserID", aws->UserID)
        .Text("Partition", aws->Partition)
        .Text("Service", aws->Service)
        .Text("ResourceType", aws->ResourceType)
        .Text("ResourceName", aws->ResourceName);
    r.Take("aws", a);
    out.AWS = std::move(aws);
  }
  // Comes last, because r gathers the failures of all three methods. A bad field is thus wrapped
  // first with its method's key and then with identityAuth.
  outer.Take("identityAuth", r);
}

}  // namespace

errutil::Result<UnifiedJWTClaims> DecodeClaims(const boost::json::object& claims) {
  UnifiedJWTClaims c;
  FieldReader r(claims);
  // A wrong type in one of these claims fails the decoding whatever the token's kind: a user token
  // with a text in numUsesLimit is refused, though ToUserClaims would not copy that field.
  r.Text("iss", c.Registered.Issuer)
      .Text("sub", c.Registered.Subject)
      .Texts("aud", c.Registered.Audience)
      .Date("exp", c.Registered.ExpiresAt)
      .Date("nbf", c.Registered.NotBefore)
      .Date("iat", c.Registered.IssuedAt)
      .Text("jti", c.Registered.ID)
      .Text("authTokenType", c.AuthTokenType)
      .Text("authMethod", c.AuthMethod)
      .Id("userId", c.UserID)
      .Id("tokenVersionId", c.TokenVersionID)
      .Int("accessVersion", c.AccessVersion)
      .Id("organizationId", c.OrganizationID)
      .Id("subOrganizationId", c.SubOrganizationID)
      .Bool("isMfaVerified", c.IsMfaVerified)
      .Text("mfaMethod", c.MfaMethod)
      .Raw("mcp", c.MCP)
      .Id("identityId", c.IdentityID)
      .Text("clientSecretId", c.ClientSecretID)
      .Text("identityAccessTokenId", c.IdentityAccessTokenID)
      .Text("identityName", c.IdentityName)
      .Id("orgId", c.OrgID)
      .Id("rootOrgId", c.RootOrgID)
      .Id("parentOrgId", c.ParentOrgID)
      .Int("accessTokenTTL", c.AccessTokenTTL)
      .Int("accessTokenMaxTTL", c.AccessTokenMaxTTL)
      .Int("accessTokenPeriod", c.AccessTokenPeriod)
      .Int("creationEpoch", c.CreationEpoch)
      .Int("numUsesLimit", c.NumUsesLimit);
  // Shares the reader of the flat claims, so nothing of identityAuth is read once one of those has
  // failed.
  ReadIdentityAuth(r, c.Auth);
  if (!r.status()) return errutil::Fail(r.status().error());
  return c;
}

// AuthTokenType is copied and not tested, so choosing the conversion that fits the token is up to
// the caller.
UserJWTClaims ToUserClaims(const UnifiedJWTClaims& c) {
  return UserJWTClaims{
      .Registered = c.Registered,
      .AuthTokenType = c.AuthTokenType,
      .AuthMethod = c.AuthMethod,
      .UserID = c.UserID,
      .TokenVersionID = c.TokenVersionID,
      .AccessVersion = c.AccessVersion,
      .OrganizationID = c.OrganizationID,
      .SubOrganizationID = c.SubOrganizationID,
      .IsMfaVerified = c.IsMfaVerified,
      .MfaMethod = c.MfaMethod,
      .MCP = c.MCP,
  };
}

IdentityJWTClaims ToIdentityClaims(const UnifiedJWTClaims& c) {
  return IdentityJWTClaims{
      .Registered = c.Registered,
      .AuthTokenType = c.AuthTokenType,
      .AuthMethod = c.AuthMethod,
      .IdentityID = c.IdentityID,
      .ClientSecretID = c.ClientSecretID,
      .IdentityAccessTokenID = c.IdentityAccessTokenID,
      .Auth = c.Auth,
      .IdentityName = c.IdentityName,
      .OrgID = c.OrgID,
      .RootOrgID = c.RootOrgID,
      .ParentOrgID = c.ParentOrgID,
      .AccessTokenTTL = c.AccessTokenTTL,
      .AccessTokenMaxTTL = c.AccessTokenMaxTTL,
      .AccessTokenPeriod = c.AccessTokenPeriod,
      .CreationEpoch = c.CreationEpoch,
      .NumUsesLimit = c.NumUsesLimit,
  };
}

// One positive number among the last three is enough: TTL 0, max TTL 0 and period 600 pass, while
// three zeros do not. The token id is looked for in jti, not in IdentityAccessTokenID.
bool IdentityJWTClaims::HasFullRenewClaims() const {
  return !Registered.ID.empty() && !OrgID.IsNil() && !RootOrgID.IsNil() && !ParentOrgID.IsNil() &&
         !AuthMethod.empty() &&
         (AccessTokenTTL > 0 || AccessTokenMaxTTL > 0 || AccessTokenPeriod > 0);
}

}  // namespace kolvarine::auth
