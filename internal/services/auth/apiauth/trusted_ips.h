#ifndef KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_TRUSTED_IPS_H_
#define KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_TRUSTED_IPS_H_

// The addresses a machine identity may use its access tokens from: one list per
// identity and auth method, in the method's own table.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::apiauth {

// One entry: an address, or a network when it has a prefix length (0 counts).
struct TrustedIP {
  std::string IPAddress;
  std::string Type;  // "ipv4" or "ipv6"; not used by the check
  std::optional<int64_t> Prefix;
};

// The fixed statement reading the identity's list for `auth_method` (parameter
// @identityId; one column, "accessTokenTrustedIps", as text), or nullopt for a
// method without a list. The method only chooses among fixed texts.
std::optional<std::string_view> TrustedIPsStatement(std::string_view auth_method);

// The methods that have a list, in a fixed order.
std::vector<std::string_view> TrustedIPsMethods();

// An SQL expression giving the list of whichever method `method` (an SQL
// expression of type text: a column) names, through the fixed statements above
// as subqueries; NULL for a method without a list. Only the chosen method's
// table is read. (Over a parameter the server would plan each use anew: choose
// the statement by method instead.)
std::string TrustedIPsChoiceSQL(std::string_view method);

// The stored JSON array of entries; an empty text is no list. Anything that is not
// such an array is an error.
errutil::Result<std::vector<TrustedIP>> ParseTrustedIPs(std::string_view json);

// Allows when the list is empty or an entry matches `client_ip`; entries whose
// address does not parse are skipped. Else the 403 "ForbiddenError" "You are not
// allowed to access this resource from the current IP address" (also when the
// client's address does not parse).
errutil::Status CheckIPAgainstAllowlist(std::string_view client_ip,
                                        const std::vector<TrustedIP>& list);

}  // namespace kolvarine::apiauth

#endif  // KOLVARINE_INTERNAL_SERVICES_AUTH_APIAUTH_TRUSTED_IPS_H_
