#include "internal/ee/services/externalkms/aws_provider.h"

#include <optional>

#include "internal/ee/services/externalkms/aws/kms_client.h"
#include "internal/ee/services/externalkms/aws/region.h"
#include "internal/ee/services/externalkms/aws/sts.h"
#include "internal/ee/services/externalkms/inputs.h"

namespace kolvarine::externalkms {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

class awsProvider final : public provider {
 public:
  awsProvider(const httpclient::Transport& transport, AwsConfig config,
              std::optional<aws::BaseConfig> base)
      : http_(transport), config_(std::move(config)), base_(std::move(base)) {}

  errutil::Status Close() override { return {}; }

  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                               std::span<const uint8_t> data) override {
    auto kms = Client(ctx);
    if (!kms) return Fail(Wrap(kms.error(), "AWS KMS decrypt"));
    auto plain = kms->Decrypt(ctx, config_.KmsKeyID, data);
    if (!plain) return Fail(Wrap(plain.error(), "AWS KMS decrypt"));
    return plain;
  }

  errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx,
                                         std::span<const uint8_t> data) override {
    auto kms = Client(ctx);
    if (!kms) return Fail(Wrap(kms.error(), "AWS KMS encrypt"));
    auto blob = kms->Encrypt(ctx, config_.KmsKeyID, data);
    if (!blob) return Fail(Wrap(blob.error(), "AWS KMS encrypt"));
    return blob;
  }

 private:
  // The KMS client with this provider's credentials: the static keys, or those
  // of the assumed role (an STS round trip: nothing outlives the call).
  errutil::Result<aws::KmsClient> Client(const context::Context& ctx) {
    const AwsCredentialData& d = config_.Credential.Data;
    if (!base_) {
      return aws::KmsClient(http_, config_.AwsRegion,
                            aws::Credentials{d.AccessKey, d.SecretKey, cipher::SecretBytes()});
    }
    auto source = aws::ResolveCredentials(ctx, http_, *base_, config_.AwsRegion);
    if (!source) return Fail(Wrap(source.error(), "resolving source credentials"));
    auto assumed = aws::AssumeRole(
        ctx, http_, config_.AwsRegion, *source,
        {.role_arn = d.AssumeRoleArn,
         .external_id = d.ExternalID,
         .session_name = aws::DefaultSessionName(std::chrono::system_clock::now())});
    if (!assumed) return Fail(Wrap(assumed.error(), "assuming role"));
    return aws::KmsClient(http_, config_.AwsRegion, std::move(*assumed));
  }

  httpclient::Client http_;
  AwsConfig config_;
  std::optional<aws::BaseConfig> base_;  // for "assume-role"
};

errutil::Result<std::optional<aws::BaseConfig>> BuildConfig(const AwsConfig& c,
                                                            const aws::Getenv& env) {
  KV_RETURN_IF_ERROR(aws::ValidateRegion(c.AwsRegion));
  const AwsCredential& cred = c.Credential;
  if (cred.Type == kAwsAccessKey) {
    if (cred.Data.AccessKey.empty() || cred.Data.SecretKey.empty()) {
      return Fail(Err("static credentials need an access key and a secret key"));
    }
    return std::optional<aws::BaseConfig>();
  }
  if (cred.Type == kAwsAssumeRole) {
    auto base = aws::LoadBaseConfig(env);
    if (!base) return Fail(Wrap(base.error(), "loading base AWS config"));
    if (cred.Data.AssumeRoleArn.empty()) return Fail(Err("assume-role needs an AssumeRoleArn"));
    return std::optional<aws::BaseConfig>(std::move(*base));
  }
  return Fail(errutil::Errorf("unsupported AWS credential type: {}", cred.Type));
}

}  // namespace

errutil::Result<std::unique_ptr<provider>> NewAwsProvider(std::span<const uint8_t> inputs,
                                                          const httpclient::Transport& transport,
                                                          const aws::Getenv& env) {
  auto config = DecodeAwsConfig(inputs);
  if (!config) return Fail(Wrap(config.error(), "parsing AWS KMS config"));
  auto base = BuildConfig(*config, env);
  if (!base) return Fail(Wrap(base.error(), "building AWS config"));
  return std::make_unique<awsProvider>(transport, std::move(*config), std::move(*base));
}

}  // namespace kolvarine::externalkms
