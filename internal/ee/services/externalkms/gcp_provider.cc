/*
 * Adapts the Cloud KMS client to the provider interface. NewGcpProvider decodes the inputs, checks
 * the credential's URLs, opens the service account and builds a gcpProvider, which then passes
 * each call on with its one fixed key name. No request is sent during construction; the token
 * exchange waits for the first Encrypt or Decrypt.
 */
#include "internal/ee/services/externalkms/gcp_provider.h"

#include "internal/ee/services/externalkms/gcp/credential_urls.h"
#include "internal/ee/services/externalkms/gcp/kms_client.h"
#include "internal/ee/services/externalkms/inputs.h"

namespace kolvarine::externalkms {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

class gcpProvider final : public provider {
 public:
  // The HTTP client lives on the heap and kms_ keeps a reference to it, so that reference depends
  // on http_ never being replaced.
  gcpProvider(const httpclient::Transport& transport, gcp::ServiceAccount account,
              std::string key_name)
      : http_(std::make_unique<httpclient::Client>(transport)),
        kms_(*http_, std::move(account)),
        key_name_(std::move(key_name)) {}

  // Closes the client's connections.
  errutil::Status Close() override {
    http_->Close();
    return {};
  }

  errutil::Result<cipher::SecretBytes> Decrypt(const context::Context& ctx,
                                               std::span<const uint8_t> data) override {
    auto plain = kms_.Decrypt(ctx, key_name_, data);
    if (!plain) return Fail(Wrap(plain.error(), "GCP KMS decrypt"));
    return plain;
  }

  errutil::Result<cipher::Bytes> Encrypt(const context::Context& ctx,
                                         std::span<const uint8_t> data) override {
    auto blob = kms_.Encrypt(ctx, key_name_, data);
    if (!blob) return Fail(Wrap(blob.error(), "GCP KMS encrypt"));
    return blob;
  }

 private:
  std::unique_ptr<httpclient::Client> http_;  // before kms_, which uses it
  gcp::KmsClient kms_;
  std::string key_name_;
};

// The client's view of the key: a service account with a usable RSA key.
errutil::Result<gcp::ServiceAccount> OpenServiceAccount(const GcpCredential& c) {
  // Compared exactly, so other kinds of Google credential file are refused before the key is
  // parsed.
  if (c.type != "service_account") return Fail(Err("credential type must be \"service_account\""));
  if (c.client_email.empty()) return Fail(Err("credential has no client_email"));
  // The parse error goes up as it is; NewGcpProvider adds the context.
  auto key = gcp::ParsePrivateKey(c.private_key);
  if (!key) return Fail(key.error());
  return gcp::ServiceAccount{.client_email = c.client_email,
                             .private_key_id = c.private_key_id,
                             .token_uri = c.token_uri,
                             .private_key = std::move(*key)};
}

}  // namespace

errutil::Result<std::unique_ptr<provider>> NewGcpProvider(std::span<const uint8_t> inputs,
                                                          const httpclient::Transport& transport) {
  auto config = DecodeGcpConfig(inputs);
  if (!config) return Fail(Wrap(config.error(), "parsing GCP KMS config"));
  // Both URLs are checked, although only token_uri is passed on to the client. The pairs refer to
  // strings inside `config`, which outlives the loop.
  for (auto [key, url] :
       {std::pair<std::string_view, const std::string&>{"auth_uri", config->Credential.auth_uri},
        {"token_uri", config->Credential.token_uri}}) {
    // An empty URL passes: for token_uri, FetchToken then falls back to kDefaultTokenURI.
    if (url.empty()) continue;
    if (auto checked = gcp::CheckCredentialURL(url); !checked) {
      return Fail(errutil::Wrapf(checked.error(), "invalid {}", key));
    }
  }
  // This comes after the URL check because the account carries token_uri, the address the signed
  // assertion is posted to.
  auto account = OpenServiceAccount(config->Credential);
  if (!account) return Fail(Wrap(account.error(), "creating GCP KMS client"));
  // KeyName is not checked here; a malformed one is reported by CheckKeyName on the first call.
  return std::make_unique<gcpProvider>(transport, std::move(*account), std::move(config->KeyName));
}

}  // namespace kolvarine::externalkms
