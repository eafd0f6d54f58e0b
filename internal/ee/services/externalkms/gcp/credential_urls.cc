#include "internal/ee/services/externalkms/gcp/credential_urls.h"

#include <string>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/url/parse.hpp>

namespace kolvarine::externalkms::gcp {
namespace {}  // namespace

errutil::Status CheckCredentialURL(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) {
    return errutil::Fail(errutil::Wrap(errutil::Err(parsed.error().message()), "invalid URL"));
  }
  if (boost::algorithm::to_lower_copy(std::string(parsed->scheme())) != "https")
    return errutil::Fail(errutil::Err("URL must use HTTPS"));
  // A registered name without escapes: "%2e" would read as a dot once decoded.
  const std::string host = boost::algorithm::to_lower_copy(std::string(parsed->encoded_host()));
  bool allowed =
      parsed->host_type() == boost::urls::host_type::name && host.find('%') == std::string::npos;
  if (allowed) {
    allowed = false;
    for (std::string_view domain : kAllowedDomains) {
      if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                             host[host.size() - domain.size() - 1] == '.')) {
        allowed = true;
      }
    }
  }
  if (!allowed) {
    return errutil::Fail(errutil::Err(
        "URL host must be googleapis.com or google.com, or a subdomain of one of them"));
  }
  return {};
}

}  // namespace kolvarine::externalkms::gcp
