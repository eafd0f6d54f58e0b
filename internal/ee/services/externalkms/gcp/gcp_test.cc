// The credential URL and key name checks, and the signed assertion.

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <string>

#include "internal/ee/services/externalkms/gcp/credential_urls.h"
#include "internal/ee/services/externalkms/gcp/jwt.h"
#include "internal/ee/services/externalkms/gcp/kms_client.h"
#include "internal/libs/base64/base64.h"

namespace kolvarine::externalkms::gcp {
namespace {

constexpr char kHostMessage[] =
    "URL host must be googleapis.com or google.com, or a subdomain of one of them";

TEST(CredentialURLTest, AcceptsGoogleHostsOverHttpsOnly) {
  for (std::string_view ok :
       {"https://oauth2.googleapis.com/token", "https://accounts.google.com/o/oauth2/auth",
        "HTTPS://OAUTH2.GOOGLEAPIS.COM:443/token", "https://googleapis.com/"}) {
    auto r = CheckCredentialURL(ok);
    EXPECT_TRUE(r.has_value()) << ok << ": " << r.error().Text();
  }
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://oauth2.googleapis.com/token", "URL must use HTTPS"},
      {"ftp://oauth2.googleapis.com/token", "URL must use HTTPS"},
      {"https://evilgoogleapis.com/token", kHostMessage},
      {"https://googleapis.com.evil.example/token", kHostMessage},
      {"https://oauth2.googleapis.com@evil.example/token", kHostMessage},
      {"https://oauth2.googleapis.com%2eevil.example/token", kHostMessage},
      {"https://142.250.1.1/token", kHostMessage},
      {"https://[::1]/token", kHostMessage},
      {"oauth2.googleapis.com/token", "invalid URL: "},
      {"https://oauth2.googleapis.com\\@evil.example/", "invalid URL: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = CheckCredentialURL(c.url);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << r.error().Text();
  }
}

TEST(KeyNameTest, OnlyCryptoKeyNamesPass) {
  for (std::string_view ok :
       {"projects/p-1/locations/global/keyRings/ring_1/cryptoKeys/key-1",
        "projects/example.com:proj/locations/us-east1/keyRings/r/cryptoKeys/k"}) {
    EXPECT_TRUE(CheckKeyName(ok).has_value()) << ok;
  }
  for (std::string_view bad :
       {"", "projects/p/locations/l/keyRings/r", "projects/p/locations/l/keyRings/r/cryptoKeys/",
        "projects/p/locations/l/keyRings/r/cryptoKeys/k/cryptoKeyVersions/1",
        "projects/../locations/l/keyRings/r/cryptoKeys/k",
        "projects/p/locations/l/keyRings/r/cryptoKeys/k?alt=x",
        "projects/p/locations/l/keyRings/r/cryptoKeys/k:decrypt#",
        "projects/p/locations/l/keyRings/r%2F/cryptoKeys/k", "v1/projects/p/locations/l"}) {
    auto r = CheckKeyName(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().Text(),
              "key name must have the form projects/*/locations/*/keyRings/*/cryptoKeys/*");
  }
}

TEST(JwtTest, SignsAnAssertionThatVerifies) {
  EVP_PKEY* generated = EVP_RSA_gen(2048);
  ASSERT_NE(generated, nullptr);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, generated, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  cipher::SecretBytes pem(std::string_view(data, static_cast<size_t>(n)));
  BIO_free(bio);

  auto key = ParsePrivateKey(pem);
  ASSERT_TRUE(key.has_value()) << key.error().Text();
  auto jwt = SignAssertion(
      key->get(), {.key_id = "kid1",
                   .issuer = "sa@p.iam.gserviceaccount.com",
                   .scope = kKmsScope,
                   .audience = kDefaultTokenURI,
                   .now = std::chrono::system_clock::time_point(std::chrono::seconds(1328550785))});
  ASSERT_TRUE(jwt.has_value()) << jwt.error().Text();
  std::string_view text = jwt->view();
  const size_t dot1 = text.find('.'), dot2 = text.rfind('.');
  EXPECT_EQ(text.substr(0, dot1), base64::EncodeURL(R"({"alg":"RS256","typ":"JWT","kid":"kid1"})"));
  EXPECT_EQ(text.substr(dot1 + 1, dot2 - dot1 - 1),
            base64::EncodeURL(R"({"iss":"sa@p.iam.gserviceaccount.com",)"
                              R"("scope":"https://www.googleapis.com/auth/cloudkms",)"
                              R"("aud":"https://oauth2.googleapis.com/token",)"
                              R"("iat":1328550785,"exp":1328554385})"));
  EXPECT_EQ(text.find('='), std::string_view::npos);

  std::string sig_b64(text.substr(dot2 + 1));
  for (char& c : sig_b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (sig_b64.size() % 4) sig_b64 += '=';
  auto sig = base64::DecodeStrict(sig_b64);
  ASSERT_TRUE(sig.has_value());
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, generated), 1);
  EXPECT_EQ(EVP_DigestVerify(md, sig->data(), sig->size(),
                             reinterpret_cast<const unsigned char*>(text.data()), dot2),
            1);
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(generated);

  for (std::string_view bad : {"", "-----BEGIN PRIVATE KEY-----\nnot base64\n"}) {
    auto none = ParsePrivateKey(cipher::SecretBytes(bad));
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().Text(), "private_key: not a PEM private key");
  }
}

}  // namespace
}  // namespace kolvarine::externalkms::gcp
