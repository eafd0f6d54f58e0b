#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_PROVIDER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <span>

#include "internal/ee/services/externalkms/provider.h"
#include "internal/libs/httpclient/client.h"

namespace kolvarine::externalkms {

// A Google Cloud KMS provider from its inputs: the service-account key (whose
// "auth_uri" and "token_uri" must point at Google) and the key name.
errutil::Result<std::unique_ptr<provider>> NewGcpProvider(std::span<const uint8_t> inputs,
                                                          const httpclient::Transport& transport);

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_GCP_PROVIDER_H_
