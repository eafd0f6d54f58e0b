#ifndef KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_SERVICE_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_SERVICE_H_

// External key providers: AWS KMS ("aws") and Google Cloud KMS ("gcp").
//
// Each Encrypt or Decrypt builds a provider client from the provider type and
// its decrypted inputs (inputs.h), makes the one call, and closes the client, so
// nothing is shared between calls: a call costs a credential exchange (for AWS
// assume-role an STS round trip, for Google a token exchange) and its own TLS
// connections. Data goes to the provider and comes back unchanged.
//
// Key management holds the service as its ExternalKmsService; the wiring builds
// it first (from_config.h).
//
// Calls block on the network for up to the request time-outs (10 s per
// request, 1 s per metadata request) or the context's deadline: never call them
// on an I/O thread. Any number of threads may call at once.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "internal/ee/services/externalkms/aws/credential_chain.h"
#include "internal/libs/context/context.h"
#include "internal/libs/crypto/cipher/cipher.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/client.h"
#include "internal/libs/logutil/logger.h"
#include "internal/services/kms/deps.h"

namespace kolvarine::externalkms {

// Provider types, compared exactly.
inline constexpr std::string_view kProviderAws = "aws";
inline constexpr std::string_view kProviderGcp = "gcp";

class provider;

// Where the providers connect and what the AWS credential chain reads. The
// defaults are those of production; tests point the real host names at local
// servers and hand in an environment of their own.
struct Deps {
  httpclient::Transport transport;
  aws::Getenv environment = aws::ProcessEnvironment();
};

class Service final : public kms::ExternalKmsService {
 public:
  static errutil::Result<std::shared_ptr<Service>> NewService(const context::Context& ctx,
                                                              const logutil::Logger& logger,
                                                              Deps deps = {});

  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                               std::string_view provider_type,
                                               std::span<const uint8_t> inputs,
                                               std::span<const uint8_t> data) override;
  errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx,
                                         std::string_view provider_type,
                                         std::span<const uint8_t> inputs,
                                         std::span<const uint8_t> data) override;

 private:
  Service(const logutil::Logger& logger, Deps deps);
  errutil::Result<std::unique_ptr<provider>> createProvider(std::string_view provider_type,
                                                            std::span<const uint8_t> inputs);

  logutil::Logger logger_;
  const Deps deps_;
};

// Builds the service (see Service::NewService).
errutil::Result<std::shared_ptr<Service>> NewService(const context::Context& ctx,
                                                     const logutil::Logger& logger, Deps deps = {});

}  // namespace kolvarine::externalkms

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_EXTERNALKMS_SERVICE_H_
