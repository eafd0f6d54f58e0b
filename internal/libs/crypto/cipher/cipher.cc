/*
 * Seals and opens blobs with AES-GCM through OpenSSL's EVP interface. PreparedKey::New picks the
 * cipher from the key length and leaves two keyed contexts, one per direction, in a shared State
 * that is not modified afterwards. Encrypt and Decrypt copy the matching context, set the blob's
 * nonce on the copy, stream the data through Update and then write or check the tag.
 * SymmetricEncrypt and SymmetricDecrypt build a PreparedKey for a single call. OpenSSL failures
 * come back as Err values.
 */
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
  // Entries left in this thread's queue would otherwise show up in a later, unrelated error.
  ERR_clear_error();
  return Err(text);
}

// Sizes are in bytes, so 16 selects the 128-bit variant; null for other lengths lets New report
// the size.
const char* AesGcmNameForKey(size_t key_size) {
  switch (key_size) {
    case 16:
      return "AES-128-GCM";
    case 24:
      return "AES-192-GCM";
    case 32:
      return "AES-256-GCM";
    default:
      return nullptr;
  }
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* cipher) const { EVP_CIPHER_free(cipher); }
};

// Runs `len` bytes through the cipher in pieces that fit OpenSSL's int lengths.
bool Update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t len, uint8_t* out) {
  // 2^30 fits in an int, so the cast below cannot overflow; 2.5 GiB takes two full pieces and a
  // half one.
  constexpr size_t kChunk = size_t{1} << 30;
  while (len > 0) {
    int n = static_cast<int>(std::min(len, kChunk));
    int written = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out, &written, in, n)
                     : EVP_DecryptUpdate(ctx, out, &written, in, n);
    // GCM holds back no partial block, so each call must write as many bytes as it read; the
    // pointer steps rely on that.
    if (ok != 1 || written != n) return false;
    in += n;
    out += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct PreparedKey::State {
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher;
  // Keyed contexts without a nonce, copied for each blob.
  CtxPtr encrypt;
  CtxPtr decrypt;
};

errutil::Result<PreparedKey> PreparedKey::New(std::span<const uint8_t> key) {
  const char* name = AesGcmNameForKey(key.size());
  if (name == nullptr) {
    return Fail(errutil::Errorf("creating AES cipher: invalid key size {}", key.size()));
  }
  auto state = std::make_shared<State>();
  state->cipher.reset(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!state->cipher) {
    return Fail(errutil::Wrap(OpenSSLError("no AES-GCM implementation"), "creating GCM"));
  }
  for (bool encrypt : {true, false}) {
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return Fail(errutil::Wrap(OpenSSLError("out of memory"), "creating GCM"));
    // The order matters: the cipher must be chosen before its nonce length can be set, and the key
    // follows with a null cipher argument, which keeps the chosen one.
    if (EVP_CipherInit_ex(ctx.get(), state->cipher.get(), nullptr, nullptr, nullptr, encrypt) !=
            1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nullptr, encrypt) != 1) {
      return Fail(errutil::Wrap(OpenSSLError("initialising GCM failed"), "creating GCM"));
    }
    (encrypt ? state->encrypt : state->decrypt) = std::move(ctx);
  }
  return PreparedKey(std::move(state));
}

namespace {

// A context for one blob: a copy of `keyed` with `nonce` set.
CtxPtr CopyWithNonce(const EVP_CIPHER_CTX* keyed, const uint8_t* nonce, bool encrypt) {
  CtxPtr ctx(EVP_CIPHER_CTX_new());
  // Null cipher and key arguments keep what the copy inherited, so this init only sets the nonce.
  if (!ctx || EVP_CIPHER_CTX_copy(ctx.get(), keyed) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, nullptr, nonce, encrypt) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

errutil::Result<Bytes> PreparedKey::Encrypt(std::span<const uint8_t> plaintext) const {
  // A 5-byte plaintext gives 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16, tag at 17 to 32.
  Bytes blob(kOverhead + plaintext.size());
  uint8_t* nonce = blob.data();
  // Must be filled before CopyWithNonce reads it. Repeating a nonce under one key breaks GCM, so a
  // failed random source ends the call.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
    return Fail(errutil::Wrap(OpenSSLError("random source failed"), "generating IV"));
  }
  uint8_t* body = blob.data() + kNonceSize;
  uint8_t* tag = body + plaintext.size();
  int final_len = 0;
  CtxPtr ctx = CopyWithNonce(state_->encrypt.get(), nonce, /*encrypt=*/true);
  // The tag can be read only after the final step, which adds no output in GCM, hence the check
  // that final_len is 0.
  if (!ctx || !Update(ctx.get(), true, plaintext.data(), plaintext.size(), body) ||
      EVP_EncryptFinal_ex(ctx.get(), tag, &final_len) != 1 || final_len != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return Fail(errutil::Wrap(OpenSSLError("sealing failed"), "encrypting"));
  }
  return blob;
}

errutil::Result<SecretBytes> PreparedKey::Decrypt(std::span<const uint8_t> blob) const {
  // Also keeps the subtraction for body_size from wrapping around.
  if (blob.size() < kOverhead) {
    return Fail(errutil::Errorf("ciphertext too short: need at least {} bytes, got {}", kOverhead,
                                blob.size()));
  }
  const uint8_t* nonce = blob.data();
  const uint8_t* body = blob.data() + kNonceSize;
  size_t body_size = blob.size() - kOverhead;
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads from it.
  auto* tag = const_cast<uint8_t*>(body + body_size);

  SecretBytes plaintext(body_size);
  int final_len = 0;
  CtxPtr ctx = CopyWithNonce(state_->decrypt.get(), nonce, /*encrypt=*/false);
  // The tag has to be set before the final call, which is where OpenSSL compares it. By then
  // Update has already written unverified plaintext to the buffer.
  bool opened =
      ctx && Update(ctx.get(), false, body, body_size, plaintext.data()) &&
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

errutil::Result<Bytes> SymmetricEncrypt(std::span<const uint8_t> plaintext,
                                        std::span<const uint8_t> key) {
  KV_ASSIGN_OR_RETURN(auto prepared, PreparedKey::New(key));
  return prepared.Encrypt(plaintext);
}

errutil::Result<SecretBytes> SymmetricDecrypt(std::span<const uint8_t> blob,
                                              std::span<const uint8_t> key) {
  // Checked here as well, ahead of New, so a short blob with a bad key reports the length.
  if (blob.size() < kOverhead) {
    return Fail(errutil::Errorf("ciphertext too short: need at least {} bytes, got {}", kOverhead,
                                blob.size()));
  }
  KV_ASSIGN_OR_RETURN(auto prepared, PreparedKey::New(key));
  return prepared.Decrypt(blob);
}

errutil::Result<SecretBytes> RandomBytes(size_t size) {
  SecretBytes out(size);
  // The size test comes first, so an oversized value never reaches the narrowing cast.
  if (size > static_cast<size_t>(INT_MAX) || RAND_bytes(out.data(), static_cast<int>(size)) != 1) {
    return Fail(OpenSSLError("random source failed"));
  }
  return out;
}

}  // namespace kolvarine::cipher
