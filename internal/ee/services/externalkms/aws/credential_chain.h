#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIAL_CHAIN_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIAL_CHAIN_H_

// The default credential chain of the process environment, in this order; the
// first source that is configured is used, and its failure is the chain's:
//
//   1. AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN);
//   2. web identity: AWS_ROLE_ARN and AWS_WEB_IDENTITY_TOKEN_FILE, traded with
//      STS AssumeRoleWithWebIdentity (AWS_ROLE_SESSION_NAME optional);
//   3. the static keys of the profile AWS_PROFILE (else "default") in the shared
//      credentials file, then the config file (AWS_SHARED_CREDENTIALS_FILE,
//      AWS_CONFIG_FILE, else ~/.aws/credentials and ~/.aws/config);
//   4. the container endpoint: http://169.254.170.2 +
//      AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, or AWS_CONTAINER_CREDENTIALS_FULL_URI
//      (HTTPS, or plain HTTP only to a loopback or container-agent address), with
//      AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE or _TOKEN as Authorization;
//   5. EC2 instance metadata (IMDSv2 at 169.254.169.254) unless
//      AWS_EC2_METADATA_DISABLED is "true".
//
// Metadata endpoints are plain HTTP, fixed to their link-local or loopback
// addresses, and each request has a one-second time-out. Profiles that assume
// roles, run processes or sign in through SSO are refused rather than skipped.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/ee/services/externalkms/aws/credentials.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms::aws {

// Reads one environment variable; absent and empty are the same.
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment.
Getenv ProcessEnvironment();

// What the environment and the shared files configure; reading it makes no
// request.
struct BaseConfig {
  std::optional<Credentials> environment;
  struct WebIdentity {
    std::string role_arn, token_file, session_name;
  };
  std::optional<WebIdentity> web_identity;
  std::optional<Credentials> profile;
  struct Container {
    std::string url;
    std::string token_file;
    cipher::SecretBytes token;
  };
  std::optional<Container> container;
  bool imds_enabled = true;
};

// Fails on a shared file that cannot be read, a named profile that is in
// neither file, a profile the chain cannot use, or a container URL that is not
// allowed.
errutil::Result<BaseConfig> LoadBaseConfig(const Getenv& env);

// The credentials of the first configured source; `region` is that of the STS
// endpoint for web identity.
errutil::Result<Credentials> ResolveCredentials(const context::Context& ctx,
                                                httpclient::Client& http, const BaseConfig& base,
                                                std::string_view region);

}  // namespace kolvarine::externalkms::aws

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_CREDENTIAL_CHAIN_H_
