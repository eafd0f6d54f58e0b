#ifndef KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSM_TESTING_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSM_TESTING_H_

// Shared by the HSM tests: a fresh SoftHSM2 token per test, the service over
// it, direct sessions for setting up and reading token objects, and the blob
// computed independently with OpenSSL from keys of known value.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/ee/services/hsm/hsmtest/softhsm.h"
#include "internal/ee/services/hsm/key_template.h"
#include "internal/ee/services/hsm/service.h"
#include "internal/ee/services/hsm/token.h"

namespace kolvarine::hsm::testing {

inline cipher::Bytes ToBytes(std::string_view s) { return cipher::Bytes(s.begin(), s.end()); }

// Known key values, for the keys a test creates itself.
inline const cipher::Bytes kAesValue = ToBytes("aes-key-of-the-test-32-bytes-!!!");
inline const cipher::Bytes kHmacValue = ToBytes("hmac-key-of-the-test-32-bytes-!!");

inline constexpr std::string_view kKeyLabel = "kv-root";

// A fresh token in a folder of its own, and the service over it. Usable as a
// member of any fixture: call Prepare from SetUp.
class SoftHsmToken {
 public:
  // Skips the test (fails it under CI) when SoftHSM2 is not installed.
  void Prepare() {
    KV_REQUIRE_SOFTHSM(module);
    module_ = module;
    auto softhsm = hsmtest::SoftHsm::Create();
    ASSERT_TRUE(softhsm.has_value()) << softhsm.error().Text();
    softhsm_ = std::move(*softhsm);
    softhsm_->UseInThisProcess();
    auto token = softhsm_->InitToken("kv-test");
    ASSERT_TRUE(token.has_value()) << token.error().Text();
    token_ = *token;
  }

  Config NewConfig(std::string_view key_label = kKeyLabel) const {
    return Config{.LibPath = module_,
                  .Slot = token_.slot,
                  .TokenLabel = "",
                  .Pin = cipher::SecretBytes(std::string_view(token_.pin)),
                  .KeyLabel = std::string(key_label)};
  }

  std::unique_ptr<Service> NewHsm(std::string_view key_label = kKeyLabel) {
    auto hsm = Service::NewService(NewConfig(key_label));
    EXPECT_TRUE(hsm.has_value()) << hsm.error().Text();
    return hsm ? std::move(*hsm) : nullptr;
  }
  std::unique_ptr<Service> StartedHsm(std::string_view key_label = kKeyLabel) {
    auto hsm = NewHsm(key_label);
    if (hsm == nullptr) return nullptr;
    auto started = hsm->StartService();
    EXPECT_TRUE(started.has_value()) << started.error().Text();
    return started ? std::move(hsm) : nullptr;
  }

  // A token context of the test's own, for setting up or reading objects while
  // no service has the module open.
  std::unique_ptr<Token> OpenToken() {
    auto token =
        Token::Open(TokenOptions{.lib_path = module_,
                                 .slot = token_.slot,
                                 .token_label = "",
                                 .pin = cipher::SecretBytes(std::string_view(token_.pin))});
    EXPECT_TRUE(token.has_value()) << token.error().Text();
    return token ? std::move(*token) : nullptr;
  }

  // A secret key of known value, with the attributes the service gives its own.
  static void CreateKey(Session& session, std::string_view label, bool aes,
                        const cipher::Bytes& value) {
    KeyTemplate key(label, aes);
    key.Add(CKA_VALUE, const_cast<uint8_t*>(value.data()), value.size());
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    ASSERT_EQ(session.functions()->C_CreateObject(session.handle(), key.attributes().data(),
                                                  key.attributes().size(), &handle),
              CKR_OK);
  }

  // Creates the AES and HMAC keys under kKeyLabel with the known values.
  void CreateKnownKeys(bool aes = true, bool hmac = true) {
    auto token = OpenToken();
    ASSERT_NE(token, nullptr);
    auto session = token->Borrow();
    ASSERT_TRUE(session.has_value()) << session.error().Text();
    if (aes) CreateKey(*session, kKeyLabel, true, kAesValue);
    if (hmac) CreateKey(*session, std::string(kKeyLabel) + "_HMAC", false, kHmacValue);
  }

  std::string module_;
  std::unique_ptr<hsmtest::SoftHsm> softhsm_;
  hsmtest::TestToken token_;
};

class SoftHsmTest : public ::testing::Test, protected SoftHsmToken {
 protected:
  void SetUp() override { Prepare(); }
};

// HMAC-SHA256 of `data` under kHmacValue, computed by OpenSSL.
inline cipher::Bytes OpenSslHmac(std::span<const uint8_t> data) {
  cipher::Bytes mac(32);
  unsigned int size = 0;
  HMAC(EVP_sha256(), kHmacValue.data(), static_cast<int>(kHmacValue.size()), data.data(),
       data.size(), mac.data(), &size);
  mac.resize(size);
  return mac;
}

// AES-256-CBC under kAesValue without padding, by OpenSSL.
inline cipher::Bytes OpenSslCbc(std::span<const uint8_t> iv, std::span<const uint8_t> data,
                                bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kAesValue.data(), iv.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  cipher::Bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n + tail);
  return out;
}

// An HSM blob made entirely by OpenSSL: IV, CBC of `padded` (padded already,
// or deliberately not), HMAC.
inline cipher::Bytes OpenSslBlob(std::span<const uint8_t> padded) {
  cipher::Bytes blob(16, 0x42);  // any IV will do
  cipher::Bytes ciphertext = OpenSslCbc(blob, padded, true);
  blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
  cipher::Bytes mac = OpenSslHmac(blob);
  blob.insert(blob.end(), mac.begin(), mac.end());
  return blob;
}

}  // namespace kolvarine::hsm::testing

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_HSM_HSM_TESTING_H_
