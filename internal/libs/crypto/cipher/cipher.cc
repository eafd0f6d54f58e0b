#include "internal/libs/crypto/cipher/cipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace kolvarine::cipher {
namespace {

using errutil::Err;
using errutil::Fail;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// The text of the newest queued OpenSSL error (queue drained), or `fallback`.
Err OpenSSLError(const char* fallback) {
  unsigned long code = ERR_get_error();
  std::string text = fallback;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof(buf));
    text = buf;
  }
  ERR_clear_error();
  return Err(text);
}

errutil::Result<const EVP_CIPHER*> AesGcmForKey(size_t key_size) {
  switch (key_size) {
    case 16:
      return EVP_aes_128_gcm();
    case 24:
      return EVP_aes_192_gcm();
    case 32:
      return EVP_aes_256_gcm();
    default:
      return Fail(errutil::Errorf("creating AES cipher: invalid key size {}", key_size));
  }
}

// A GCM context for `cipher` with the standard 12-byte nonce, key not yet set.
errutil::Result<CtxPtr> NewGcm(const EVP_CIPHER* cipher, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail(errutil::Wrap(OpenSSLError("out of memory"), "creating GCM"));
  int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr)
                   : EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr);
  if (ok != 1 || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                     static_cast<int>(kNonceSize), nullptr) != 1) {
    return Fail(errutil::Wrap(OpenSSLError("initialising GCM failed"), "creating GCM"));
  }
  return ctx;
}

// Runs `len` bytes through the cipher in pieces that fit OpenSSL's int lengths.
bool Update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t len, uint8_t* out) {
  constexpr size_t kChunk = size_t{1} << 30;
  while (len > 0) {
    int n = static_cast<int>(std::min(len, kChunk));
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n)
                     : EVP_DecryptUpdate(ctx, out, &written, in, n);
    if (ok != 1 || written != n) return false;
    in += n;
    out += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

errutil::Result<Bytes> SymmetricEncrypt(std::span<const uint8_t> plaintext,
                                        std::span<const uint8_t> key) {
  KV_ASSIGN_OR_RETURN(auto cipher, AesGcmForKey(key.size()));
  KV_ASSIGN_OR_RETURN(auto ctx, NewGcm(cipher, /*encrypt=*/true));

  Bytes blob(kOverhead + plaintext.size());
  uint8_t* nonce = blob.data();
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return Fail(errutil::Wrap(OpenSSLError("random source failed"), "generating IV"));
  }
  uint8_t* body = blob.data() + kNonceSize;
  uint8_t* tag = body + plaintext.size();
  int final_len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      !Update(ctx.get(), true, plaintext.data(), plaintext.size(), body) ||
      EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return Fail(errutil::Wrap(OpenSSLError("sealing failed"), "encrypting"));
  }
  return blob;
}

errutil::Result<SecretBytes> SymmetricDecrypt(std::span<const uint8_t> blob,
                                              std::span<const uint8_t> key) {
  if (blob.size() < kOverhead) {
    return Fail(errutil::Errorf("ciphertext too short: need at least {} bytes, got {}", kOverhead,
                                blob.size()));
  }
  KV_ASSIGN_OR_RETURN(auto cipher, AesGcmForKey(key.size()));
  KV_ASSIGN_OR_RETURN(auto ctx, NewGcm(cipher, /*encrypt=*/false));

  const uint8_t* nonce = blob.data();
  const uint8_t* body = blob.data() + kNonceSize;
  size_t body_size = blob.size() - kOverhead;
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads from it.
  auto* tag = const_cast<uint8_t*>(body + body_size);

  SecretBytes plaintext(body_size);
  int final_len = 0;
  bool opened =
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
      Update(ctx.get(), false, body, body_size, plaintext.data()) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + body_size, &final_len) == 1;
  if (!opened) {
    // Unauthenticated output never leaves this function.
    plaintext.Clear();
    ERR_clear_error();
    return Fail(Err("decrypting: message authentication failed"));
  }
  return plaintext;
}

errutil::Result<SecretBytes> RandomBytes(size_t size) {
  SecretBytes out(size);
  if (size > static_cast<size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(size)) != 1) {
    return Fail(OpenSSLError("random source failed"));
  }
  return out;
}

}  // namespace kolvarine::cipher
