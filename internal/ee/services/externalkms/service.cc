/*
 * Routes an encrypt or decrypt to the provider named by its type. Both operations follow the same
 * path: createProvider builds a client from the inputs, the client makes the one call, and it is
 * closed before the result is returned. The service keeps no provider between calls, and its Deps
 * are const, so calls share only settings.
 */
#include "internal/ee/services/externalkms/service.h"

#include "internal/ee/services/externalkms/aws_provider.h"
#include "internal/ee/services/externalkms/gcp_provider.h"
#include "internal/ee/services/externalkms/provider.h"
#include "internal/libs/errutil/defer_err.h"

namespace kolvarine::externalkms {

Service::Service(const logutil::Logger& logger, Deps deps)
    : logger_(logger.With({{"service", "externalkms"}})), deps_(std::move(deps)) {}

errutil::Result<std::shared_ptr<Service>> Service::NewService(const context::Context&,
                                                              const logutil::Logger& logger,
                                                              Deps deps) {
  // The constructor is private, so std::make_shared could not reach it; a member can call new.
  return std::shared_ptr<Service>(new Service(logger, std::move(deps)));
}

errutil::Result<std::shared_ptr<Service>> NewService(const context::Context& ctx,
                                                     const logutil::Logger& logger, Deps deps) {
  return Service::NewService(ctx, logger, std::move(deps));
}

errutil::Result<std::unique_ptr<provider>> Service::createProvider(
    std::string_view provider_type, std::span<const uint8_t> inputs) {
  // Types are matched exactly, so "AWS" ends in the unsupported error. Only the AWS provider takes
  // the environment, which its credential chain reads.
  if (provider_type == kProviderAws) {
    return NewAwsProvider(inputs, deps_.transport, deps_.environment);
  }
  if (provider_type == kProviderGcp) return NewGcpProvider(inputs, deps_.transport);
  return errutil::Fail(errutil::Errorf("unsupported external KMS provider: {}", provider_type));
}

errutil::Result<cipher::SecretBytes> Service::Decrypt(const context::Context& ctx,
                                                      std::string_view provider_type,
                                                      std::span<const uint8_t> inputs,
                                                      std::span<const uint8_t> data) {
  auto p = createProvider(provider_type, inputs);
  // Nothing has been built when this fails, so there is nothing to close.
  if (!p) return errutil::Fail(p.error());
  auto plain = (*p)->Decrypt(ctx, data);
  // Reached after a failed decrypt as well, so the client is closed either way. DeferErr is not
  // given `plain`, so a failed close does not replace the result.
  errutil::DeferErr(
      ctx, [&] { return (*p)->Close(); }, "closing external KMS provider");
  return plain;
}

errutil::Result<cipher::Bytes> Service::Encrypt(const context::Context& ctx,
                                                std::string_view provider_type,
                                                std::span<const uint8_t> inputs,
                                                std::span<const uint8_t> data) {
  auto p = createProvider(provider_type, inputs);
  if (!p) return errutil::Fail(p.error());
  // The outcome is held in `blob` rather than returned at once, because the client still has to be
  // closed.
  auto blob = (*p)->Encrypt(ctx, data);
  errutil::DeferErr(
      ctx, [&] { return (*p)->Close(); }, "closing external KMS provider");
  return blob;
}

}  // namespace kolvarine::externalkms
