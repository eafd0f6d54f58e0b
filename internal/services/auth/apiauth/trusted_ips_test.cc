/*
 * Checks the SQL texts, the JSON parsing and the address matching on plain strings, with no
 * database or network. The statement tests look for pieces of text rather than run the SQL. The
 * matching test walks a table of client, list and expected outcome, then reads the inner error
 * text to tell the two kinds of refusal apart.
 */
#include "internal/services/auth/apiauth/trusted_ips.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {
namespace {

TEST(TrustedIPsTest, EveryMethodHasItsOwnFixedStatement) {
  // Written out apart from the table in the code, so a method lost or renamed there fails here;
  // one added there must be added here to be covered.
  const char* methods[] = {"universal-auth", "kubernetes-auth", "aws-auth",      "gcp-auth",
                           "azure-auth",     "oidc-auth",       "jwt-auth",      "ldap-auth",
                           "oci-auth",       "alicloud-auth",   "tls-cert-auth", "token-auth",
                           "spiffe-auth"};
  for (const char* method : methods) {
    auto sql = TrustedIPsStatement(method);
    ASSERT_TRUE(sql.has_value()) << method;
    // For example, tls-cert-auth gives identity_tls-cert-auth, then identity_tls-cert, then
    // identity_tls_cert.
    std::string table = "identity_" + std::string(method);
    table = table.substr(0, table.size() - 5);  // less "-auth"
    for (char& ch : table) {
      if (ch == '-') ch = '_';
    }
    // FROM before the name and WHERE after it pin the whole table name, not a part of a longer
    // one.
    EXPECT_NE(sql->find(" FROM " + table + "_auths WHERE"), std::string_view::npos) << *sql;
  }
  EXPECT_FALSE(TrustedIPsStatement("unknown-auth").has_value());
  // The method must match whole: a known name with more text after it counts as unknown.
  EXPECT_FALSE(TrustedIPsStatement("universal-auth; DROP TABLE users").has_value());
  EXPECT_FALSE(TrustedIPsStatement("").has_value());
}

TEST(TrustedIPsTest, TheChoiceOfAMethodIsMadeInSQLAmongTheFixedStatements) {
  const std::string sql = TrustedIPsChoiceSQL(R"(t."authMethod")");
  // rfind with position 0 can match at the start alone, so this tests how the text begins.
  EXPECT_EQ(sql.rfind(R"(CASE t."authMethod")", 0), 0u) << sql;
  // The first and last rows of the table, and a name with two hyphens.
  for (const char* method : {"universal-auth", "spiffe-auth", "tls-cert-auth"}) {
    const std::string branch = "WHEN '" + std::string(method) + "' THEN (" +
                               std::string(*TrustedIPsStatement(method)) + ")";
    EXPECT_NE(sql.find(branch), std::string::npos) << method;
  }
}

TEST(TrustedIPsTest, ParsesTheStoredList) {
  auto list = ParseTrustedIPs(
      R"([{"ipAddress":"10.0.0.0","type":"ipv4","prefix":8},{"ipAddress":"::1","prefix":null}])");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Prefix, std::optional<int64_t>(8));
  EXPECT_EQ((*list)[1].Prefix, std::nullopt);
  EXPECT_TRUE(ParseTrustedIPs("")->empty());
  EXPECT_TRUE(ParseTrustedIPs("[]")->empty());
  // In turn: valid JSON that is no array, an element that is no object, fields of the wrong type,
  // a fraction, and broken JSON.
  for (const char* bad : {"{}", "null", "[1]", R"([{"ipAddress":1}])", R"([{"prefix":"8"}])",
                          R"([{"prefix":8.5}])", "[", "not json"}) {
    EXPECT_FALSE(ParseTrustedIPs(bad).has_value()) << bad;
  }
}

TEST(TrustedIPsTest, AllowList) {
  auto entry = [](const char* ip, std::optional<int64_t> prefix) {
    return TrustedIP{ip, "", prefix};
  };
  struct Case {
    const char* client;
    std::vector<TrustedIP> list;
    bool allowed;
  } cases[] = {
      {"203.0.113.9", {}, true},
      {"10.20.30.40", {entry("10.0.0.0", 8)}, true},
      {"11.0.0.1", {entry("10.0.0.0", 8)}, false},
      {"10.20.30.40", {entry("10.0.0.0", std::nullopt)}, false},
      {"10.0.0.0", {entry("10.0.0.0", std::nullopt)}, true},
      // A prefix of 0 is a prefix: every IPv4 client.
      {"198.51.100.7", {entry("0.0.0.0", 0)}, true},
      {"2001:db8::1", {entry("0.0.0.0", 0)}, false},
      {"2001:db8::1", {entry("::", 0)}, true},
      {"198.51.100.7", {entry("::", 0)}, false},
      // IPv4 and its IPv4-mapped IPv6 form are one address.
      {"::ffff:10.1.1.1", {entry("10.1.1.1", std::nullopt)}, true},
      {"10.1.1.1", {entry("::ffff:10.1.1.1", std::nullopt)}, true},
      {"::ffff:10.1.1.1", {entry("10.0.0.0", 8)}, true},
      {"2001:db8::5", {entry("2001:db8::", 32)}, true},
      {"2001:db9::5", {entry("2001:db8::", 32)}, false},
      // Entries that do not parse are passed over; a prefix beyond the family is none.
      {"10.1.1.1", {entry("garbage", 8), entry("10.1.1.1", std::nullopt)}, true},
      {"10.1.1.1", {entry("10.1.1.1", 33)}, false},
      {"10.1.1.1", {entry("10.1.1.1", -1)}, false},
      {"10.1.1.1", {entry(" 10.1.1.1", std::nullopt)}, false},
      {"010.1.1.1", {entry("0.0.0.0", 0)}, false},
  };
  for (const auto& c : cases) {
    auto status = CheckIPAgainstAllowlist(c.client, c.list);
    EXPECT_EQ(status.has_value(), c.allowed) << c.client;
    if (!status) {
      // Status, name and message are the same whatever the cause, which sits in err().
      const auto* e = status.error().As<errutil::Error>();
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->status(), 403);
      EXPECT_EQ(e->name(), "ForbiddenError");
      EXPECT_EQ(e->message(),
                "You are not allowed to access this resource from the current IP address");
    }
  }
  // This list admits every IPv4 client, so the refusal must come from the client address failing
  // to parse.
  auto unparsable = CheckIPAgainstAllowlist("nope", {entry("0.0.0.0", 0)});
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().As<errutil::Error>()->err()->Text(),
            "checkIPAgainstBlocklist: failed to parse IP nope");
  auto outside = CheckIPAgainstAllowlist("11.0.0.1", {entry("10.0.0.0", 8)});
  EXPECT_EQ(outside.error().As<errutil::Error>()->err()->Text(),
            "checkIPAgainstBlocklist: IP 11.0.0.1 not in allowlist");
}

}  // namespace
}  // namespace kolvarine::apiauth
