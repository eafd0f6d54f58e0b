#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_REGION_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_REGION_H_

// A region becomes part of a host name ("kms.<region>.amazonaws.com"), so it is
// checked first: lower-case letters, digits and single hyphens, starting with a
// letter and ending with a digit ("us-east-1", "us-gov-west-1", "cn-north-1").

#include <string>
#include <string_view>

#include "internal/libs/errutil/err.h"

namespace kolvarine::externalkms::aws {

// "AWS region is required" or "invalid AWS region" (the text is not repeated).
errutil::Status ValidateRegion(std::string_view region);

// The host of `service` ("kms", "sts") in a valid `region`; the China regions
// have a domain of their own.
std::string ServiceHost(std::string_view service, std::string_view region);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_REGION_H_
