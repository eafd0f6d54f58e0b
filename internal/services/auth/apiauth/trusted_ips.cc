/*
 * Maps each auth method to a fixed SQL text that reads an identity's list, parses the stored list
 * and matches a client address against it. One constant table feeds the statement look-up, the
 * list of methods and the CASE expression, so the three stay in step. Parsed entries then go to
 * the check, which brings both sides to one 16-byte form before comparing.
 */
#include "internal/services/auth/apiauth/trusted_ips.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <boost/json/parse.hpp>

#include "internal/libs/errutil/error.h"

namespace kolvarine::apiauth {
namespace {

#define KV_TRUSTED_IPS_SQL(table)                                                   \
  "SELECT \"accessTokenTrustedIps\"::text AS \"accessTokenTrustedIps\" FROM " table \
  " WHERE \"identityId\" = @identityId LIMIT 1"

struct MethodTable {
  std::string_view method;
  std::string_view sql;
};

constexpr MethodTable kMethodTables[] = {
    {"universal-auth", KV_TRUSTED_IPS_SQL("identity_universal_auths")},
    {"kubernetes-auth", KV_TRUSTED_IPS_SQL("identity_kubernetes_auths")},
    {"aws-auth", KV_TRUSTED_IPS_SQL("identity_aws_auths")},
    {"gcp-auth", KV_TRUSTED_IPS_SQL("identity_gcp_auths")},
    {"azure-auth", KV_TRUSTED_IPS_SQL("identity_azure_auths")},
    {"oidc-auth", KV_TRUSTED_IPS_SQL("identity_oidc_auths")},
    {"jwt-auth", KV_TRUSTED_IPS_SQL("identity_jwt_auths")},
    {"ldap-auth", KV_TRUSTED_IPS_SQL("identity_ldap_auths")},
    {"oci-auth", KV_TRUSTED_IPS_SQL("identity_oci_auths")},
    {"alicloud-auth", KV_TRUSTED_IPS_SQL("identity_alicloud_auths")},
    {"tls-cert-auth", KV_TRUSTED_IPS_SQL("identity_tls_cert_auths")},
    {"token-auth", KV_TRUSTED_IPS_SQL("identity_token_auths")},
    {"spiffe-auth", KV_TRUSTED_IPS_SQL("identity_spiffe_auths")},
};

#undef KV_TRUSTED_IPS_SQL

// An address in 16-byte form (IPv4 as its IPv4-mapped IPv6 form), and whether it
// was written as IPv4.
struct Address {
  std::array<uint8_t, 16> bytes{};
  bool v4 = false;
};

constexpr std::array<uint8_t, 12> kV4MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

std::optional<Address> ParseIP(std::string_view text) {
  // INET6_ADDRSTRLEN counts the closing NUL, so a text of that length would leave no room for the
  // terminator inet_pton needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  char buf[INET6_ADDRSTRLEN];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  Address a;
  if (inet_pton(AF_INET, buf, a.bytes.data() + 12) == 1) {
    std::copy(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), a.bytes.begin());
    a.v4 = true;
    return a;
  }
  if (inet_pton(AF_INET6, buf, a.bytes.data()) == 1) return a;
  return std::nullopt;
}

bool IsV4Mapped(const Address& a) {
  return std::equal(kV4MappedPrefix.begin(), kV4MappedPrefix.end(), a.bytes.begin());
}

// Whether `ip` lies in `network`/`prefix`. An IPv4 network (written as IPv4)
// holds IPv4 clients, in either notation; an IPv6 network holds what its 128-bit
// mask covers, except addresses that are IPv4 in disguise. A prefix beyond the
// family's length is no network.
bool Contains(const Address& network, int64_t prefix, const Address& ip) {
  const int64_t bits = network.v4 ? 32 : 128;
  // Keeps the loop inside the 16 bytes: an IPv4 prefix of 33 would give 129 bits and read
  // bytes[16].
  if (prefix < 0 || prefix > bits) return false;
  // The network is judged by its spelling, the client by its bytes.
  if (network.v4 != IsV4Mapped(ip)) return false;
  const int64_t total = network.v4 ? prefix + 96 : prefix;
  for (int64_t i = 0; i < total; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if ((network.bytes[i / 8] & mask) != (ip.bytes[i / 8] & mask)) return false;
  }
  return true;
}

errutil::Error Refused() {
  return errutil::Forbidden(
      "You are not allowed to access this resource from the current IP address");
}

}  // namespace

std::optional<std::string_view> TrustedIPsStatement(std::string_view auth_method) {
  for (const auto& t : kMethodTables) {
    if (t.method == auth_method) return t.sql;
  }
  return std::nullopt;
}

std::vector<std::string_view> TrustedIPsMethods() {
  std::vector<std::string_view> methods;
  for (const auto& t : kMethodTables) methods.push_back(t.method);
  return methods;
}

std::string TrustedIPsChoiceSQL(std::string_view method) {
  std::string sql = "CASE ";
  // Goes in unquoted, so it must be SQL text, not a value. The result still holds @identityId,
  // which the enclosing statement has to bind.
  sql += method;
  for (const auto& t : kMethodTables) {
    sql += "\n  WHEN '";
    sql += t.method;
    sql += "' THEN (";
    sql += t.sql;
    sql += ")";
  }
  sql += "\nEND";
  return sql;
}

errutil::Result<std::vector<TrustedIP>> ParseTrustedIPs(std::string_view json) {
  std::vector<TrustedIP> list;
  if (json.empty()) return list;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(json, ec);
  if (ec || !v.is_array()) return errutil::Fail(errutil::Err("trusted IPs are not a JSON array"));
  for (const auto& item : v.as_array()) {
    if (!item.is_object()) return errutil::Fail(errutil::Err("a trusted IP is not an object"));
    TrustedIP entry;
    const auto& o = item.as_object();
    // A missing or null field passes and leaves the default empty text; a value of another type
    // fails the whole list.
    auto text = [&](const char* key, std::string& out) -> bool {
      const boost::json::value* f = o.if_contains(key);
      if (f == nullptr || f->is_null()) return true;
      if (!f->is_string()) return false;
      out = std::string(f->as_string());
      return true;
    };
    if (!text("ipAddress", entry.IPAddress) || !text("type", entry.Type)) {
      return errutil::Fail(errutil::Err("a trusted IP has a field that is not a text"));
    }
    if (const boost::json::value* p = o.if_contains("prefix"); p != nullptr && !p->is_null()) {
      // A fraction such as 8.5 is held as a double and refused. Whether the number suits the
      // address family is left to Contains.
      if (!p->is_int64())
        return errutil::Fail(errutil::Err("a trusted IP prefix is not an integer"));
      entry.Prefix = p->as_int64();
    }
    list.push_back(std::move(entry));
  }
  return list;
}

errutil::Status CheckIPAgainstAllowlist(std::string_view client_ip,
                                        const std::vector<TrustedIP>& list) {
  // Comes before the client address is parsed, so with no list even an unparsable address passes.
  if (list.empty()) return {};
  std::optional<Address> ip = ParseIP(client_ip);
  if (!ip) {
    return errutil::Fail(
        Refused().WithErrf("checkIPAgainstBlocklist: failed to parse IP {}", client_ip));
  }
  for (const TrustedIP& entry : list) {
    std::optional<Address> address = ParseIP(entry.IPAddress);
    // A list whose entries all fail to parse is still not empty, so it ends in the refusal below.
    if (!address) continue;
    // Tests that a prefix is present, not its value, so 0 takes the network path. Without one, the
    // bytes decide and the v4 flag is ignored.
    const bool match =
        entry.Prefix ? Contains(*address, *entry.Prefix, *ip) : address->bytes == ip->bytes;
    if (match) return {};
  }
  return errutil::Fail(
      Refused().WithErrf("checkIPAgainstBlocklist: IP {} not in allowlist", client_ip));
}

}  // namespace kolvarine::apiauth
