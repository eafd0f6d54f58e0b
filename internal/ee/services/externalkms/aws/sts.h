#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_STS_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_STS_H_

// AWS STS over the query protocol (form POST, XML answer), at the regional
// endpoint https://sts.<region>.amazonaws.com/.

#include <chrono>
#include <string>
#include <string_view>

#include "internal/ee/services/externalkms/aws/credentials.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms::aws {

// The shortest session STS grants: the credentials serve one call.
inline constexpr int kSessionSeconds = 900;

struct AssumeRoleInput {
  std::string role_arn;
  std::string external_id;  // sent only when not empty
  std::string session_name;
};

// AssumeRole, signed with `base`.
errutil::Result<Credentials> AssumeRole(const context::Context& ctx, httpclient::Client& http,
                                        std::string_view region, const Credentials& base,
                                        const AssumeRoleInput& input);

// AssumeRoleWithWebIdentity: an unsigned call that trades `token` (an OIDC token)
// for credentials of `input.role_arn`.
errutil::Result<Credentials> AssumeRoleWithWebIdentity(const context::Context& ctx,
                                                       httpclient::Client& http,
                                                       std::string_view region,
                                                       const AssumeRoleInput& input,
                                                       const cipher::SecretBytes& token);

// A session name for calls that have none: "kolvarine-" and the time in
// milliseconds, within STS's characters and length.
std::string DefaultSessionName(std::chrono::system_clock::time_point now);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_STS_H_
