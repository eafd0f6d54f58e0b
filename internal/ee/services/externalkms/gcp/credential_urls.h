#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_CREDENTIAL_URLS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_CREDENTIAL_URLS_H_

// The URLs of a service-account key ("auth_uri", "token_uri") decide where a
// signed assertion is sent, so they must point at Google: scheme https and a host
// that is googleapis.com or google.com, or a subdomain of one of them. The URL is
// parsed as a whole, so "https://oauth2.googleapis.com@evil.example/" names the
// host evil.example and fails.

#include <string_view>

#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms::gcp {

inline constexpr std::string_view kAllowedDomains[] = {"googleapis.com", "google.com"};

// Fails with "invalid URL: <why>", "URL must use HTTPS" or "URL host must be
// googleapis.com or google.com, or a subdomain of one of them".
errutil::Status CheckCredentialURL(std::string_view url);

}  // namespace kolvarine::externalkms::gcp

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_CREDENTIAL_URLS_H_
