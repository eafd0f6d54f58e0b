/*
 * Runs claim payloads through DecodeClaims, then checks the user and machine-identity records
 * copied from the result and the exact error texts for keys of a wrong type. Payloads are written
 * as JSON text and pass through one helper, so a case reads like the body of a token. The tests
 * share no state and can run in any order.
 */
#include "internal/services/auth/claims.h"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

namespace kolvarine::auth {
namespace {

// The text must be a valid JSON object: this form of parse throws on malformed input, so an error
// in the returned result comes from DecodeClaims alone.
errutil::Result<UnifiedJWTClaims> Decode(std::string_view json) {
  return DecodeClaims(boost::json::parse(json).as_object());
}

TEST(ClaimsTest, UserTokenClaims) {
  auto c = Decode(R"({
    "authTokenType": "accessToken", "authMethod": "email",
    "userId": "11111111-1111-4111-8111-111111111111",
    "tokenVersionId": "22222222-2222-4222-8222-222222222222", "accessVersion": 3,
    "organizationId": "33333333-3333-4333-8333-333333333333", "subOrganizationId": null,
    "isMfaVerified": true, "mfaMethod": "totp", "iat": 1700000000, "aud": "platform",
    "unknown": {"ignored": true}})");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  UserJWTClaims u = ToUserClaims(*c);
  EXPECT_EQ(u.AuthTokenType, "accessToken");
  EXPECT_EQ(u.UserID.String(), "11111111-1111-4111-8111-111111111111");
  EXPECT_EQ(u.AccessVersion, 3);
  // The payload gives this key as null, which decodes to the nil UUID instead of failing.
  EXPECT_TRUE(u.SubOrganizationID.IsNil());
  EXPECT_TRUE(u.IsMfaVerified);
  EXPECT_EQ(u.Registered.IssuedAt, std::optional<int64_t>(1700000000));
  // "aud" was a single text here; it arrives as a list of one.
  EXPECT_EQ(u.Registered.Audience, std::vector<std::string>{"platform"});
  // An absent "mcp" leaves the text empty, which is what sets it apart from the values in the next
  // test.
  EXPECT_EQ(u.MCP, "");
}

TEST(ClaimsTest, AnyMcpValueMarksTheToken) {
  // Null and the empty text are the edge cases. The field keeps raw JSON, so they become the word
  // null and a pair of quotes, neither of them empty.
  for (const char* json : {R"({"mcp":{"scope":"x"}})", R"({"mcp":null})", R"({"mcp":""})"}) {
    auto c = Decode(json);
    ASSERT_TRUE(c.has_value()) << json;
    EXPECT_FALSE(c->MCP.empty()) << json;
  }
}

TEST(ClaimsTest, IdentityTokenClaimsAndTheirAuthParts) {
  auto c = Decode(R"({
    "authTokenType": "identityAccessToken", "authMethod": "kubernetes-auth", "jti": "tok-1",
    "identityId": "44444444-4444-4444-8444-444444444444", "identityName": "ci",
    "orgId": "55555555-5555-4555-8555-555555555555",
    "rootOrgId": "55555555-5555-4555-8555-555555555555",
    "parentOrgId": "55555555-5555-4555-8555-555555555555",
    "accessTokenTTL": 0, "accessTokenMaxTTL": 0, "accessTokenPeriod": 60, "numUsesLimit": 2,
    "identityAuth": {"kubernetes": {"Namespace": "prod", "Name": "runner"},
                     "oidc": {"Claims": {"sub": "repo:x", "aud": null}}, "aws": null}})");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  IdentityJWTClaims id = ToIdentityClaims(*c);
  // Both TTLs are 0 in the payload, so the period of 60 alone counts as the lifetime.
  EXPECT_TRUE(id.HasFullRenewClaims());
  EXPECT_EQ(id.NumUsesLimit, 2);
  ASSERT_NE(id.Auth.Kubernetes, nullptr);
  EXPECT_EQ(id.Auth.Kubernetes->Namespace, "prod");
  ASSERT_NE(id.Auth.OIDC, nullptr);
  // The null "aud" beside this entry does not fail the map, whereas a number in the same place
  // does (last row of the error table below).
  EXPECT_EQ(id.Auth.OIDC->Claims.at("sub"), "repo:x");
  EXPECT_EQ(id.Auth.AWS, nullptr);

  // Each missing piece makes the claims incomplete.
  for (auto drop : {+[](IdentityJWTClaims& x) { x.Registered.ID.clear(); },
                    +[](IdentityJWTClaims& x) { x.RootOrgID = uuid::UUID(); },
                    +[](IdentityJWTClaims& x) { x.AuthMethod.clear(); },
                    +[](IdentityJWTClaims& x) { x.AccessTokenPeriod = 0; }}) {
    // A fresh copy for each round, so exactly one piece is missing at a time. Clearing the period
    // is enough to remove the lifetime, since the two TTLs are already 0.
    IdentityJWTClaims partial = id;
    drop(partial);
    EXPECT_FALSE(partial.HasFullRenewClaims());
  }
}

TEST(ClaimsTest, AWrongTypeFailsTheWholeToken) {
  // Rows worth keeping: 32 hex digits without dashes are no UUID, an empty text is not read as
  // nil, and 18446744073709551615 parses as an unsigned number above the int64 maximum. Nested
  // objects put their own "claim" prefix before the inner error, so the text spells out the path
  // to the bad key.
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"userId":"not-a-uuid"})", "claim \"userId\": not a UUID"},
      {R"({"userId":"11111111111141118111111111111111"})", "claim \"userId\": not a UUID"},
      {R"({"organizationId":""})", "claim \"organizationId\": not a UUID"},
      {R"({"accessVersion":"3"})", "claim \"accessVersion\": not a 64-bit integer"},
      {R"({"accessVersion":3.5})", "claim \"accessVersion\": not a 64-bit integer"},
      {R"({"numUsesLimit":18446744073709551615})", "claim \"numUsesLimit\": not a 64-bit integer"},
      {R"({"isMfaVerified":"true"})", "claim \"isMfaVerified\": not a boolean"},
      {R"({"authTokenType":1})", "claim \"authTokenType\": not a text"},
      {R"({"aud":["a",1]})", "claim \"aud\": not a text or a list of texts"},
      {R"({"exp":"soon"})", "claim \"exp\": not a number"},
      {R"({"identityAuth":[]})", "claim \"identityAuth\": not an object"},
      {R"({"identityAuth":{"kubernetes":{"Name":7}}})",
       "claim \"identityAuth\": claim \"kubernetes\": claim \"Name\": not a text"},
      {R"({"identityAuth":{"oidc":{"Claims":{"n":1}}}})",
       "claim \"identityAuth\": claim \"oidc\": claim \"Claims\": not a map of texts"},
  };
  for (const auto& c : cases) {
    auto got = Decode(c.json);
    ASSERT_FALSE(got.has_value()) << c.json;
    EXPECT_EQ(got.error().Text(), c.error) << c.json;
  }
}

}  // namespace
}  // namespace kolvarine::auth
