#include "internal/services/auth/hmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdlib>

namespace kolvarine::auth {

HmacSHA256::HmacSHA256(std::span<const uint8_t> key) : empty_key_(key.empty()) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (mac != nullptr) prepared_ = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_END};
  static constexpr uint8_t kNoKey = 0;  // a key pointer for the empty key
  // Without HMAC-SHA256 nothing could be signed or verified: better no start.
  if (prepared_ == nullptr ||
      EVP_MAC_init(prepared_, key.empty() ? &kNoKey : key.data(), key.size(), params) != 1) {
    std::abort();
  }
}

HmacSHA256::~HmacSHA256() { EVP_MAC_CTX_free(prepared_); }

HmacSHA256::Digest HmacSHA256::Sum(std::string_view data) const {
  Digest out{};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(prepared_);
  size_t n = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
      EVP_MAC_final(ctx, out.data(), &n, out.size()) == 1 && n == out.size();
  EVP_MAC_CTX_free(ctx);
  // An allocation failure inside OpenSSL: a wrong MAC would refuse or mis-sign.
  if (!ok) std::abort();
  return out;
}

}  // namespace kolvarine::auth
