#include "internal/ee/services/externalkms/gcp/jwt.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <string>

#include "internal/libs/base64/base64.h"
#include "internal/libs/jsonenc/jsonenc.h"

namespace kolvarine::externalkms::gcp {
namespace {

using errutil::Err;
using errutil::Fail;

}  // namespace

errutil::Result<PrivateKey> ParsePrivateKey(const cipher::SecretBytes& pem) {
  if (pem.empty()) return Fail(Err("private_key: not a PEM private key"));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Fail(Err("private_key: out of memory"));
  PrivateKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) return Fail(Err("private_key: not a PEM private key"));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Fail(Err("private_key: not an RSA key"));
  }
  return key;
}

errutil::Result<cipher::SecretBytes> SignAssertion(EVP_PKEY* key, const Claims& c) {
  std::string header = R"({"alg":"RS256","typ":"JWT")";
  if (!c.key_id.empty()) {
    header += R"(,"kid":)";
    jsonenc::AppendString(header, c.key_id);
  }
  header += "}";
  const long long iat =
      std::chrono::duration_cast<std::chrono::seconds>(c.now.time_since_epoch()).count();
  std::string claims = R"({"iss":)";
  jsonenc::AppendString(claims, c.issuer);
  claims += R"(,"scope":)";
  jsonenc::AppendString(claims, c.scope);
  claims += R"(,"aud":)";
  jsonenc::AppendString(claims, c.audience);
  claims += R"(,"iat":)" + std::to_string(iat) + R"(,"exp":)" +
            std::to_string(iat + kAssertionLifetimeSeconds) + "}";

  const std::string input = base64::EncodeURL(header) + "." + base64::EncodeURL(claims);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  size_t size = 0;
  if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    ERR_clear_error();
    return Fail(Err("signing the assertion failed"));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    ERR_clear_error();
    return Fail(Err("signing the assertion failed"));
  }
  signature.resize(size);
  cipher::SecretBytes out(std::string_view{input});
  out.Append(".");
  out.Append(base64::EncodeURL(signature));
  return out;
}

}  // namespace kolvarine::externalkms::gcp
