#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_PROVIDER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "internal/ee/services/externalkms/aws/credential_chain.h"
#include "internal/ee/services/externalkms/provider.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms {

// An AWS KMS provider from its inputs: static keys ("access-key"), or STS
// AssumeRole over the default credential chain ("assume-role"), resolved when
// the provider is used.
errutil::Result<std::unique_ptr<provider>> NewAwsProvider(std::span<const uint8_t> inputs,
                                                          const httpclient::Transport& transport,
                                                          const aws::Getenv& env);

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_AWS_PROVIDER_H_
