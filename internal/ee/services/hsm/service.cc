/*
 * Turns plaintext into encrypted, authenticated blobs and back, with two token keys that are
 * looked up by label on each call instead of being kept as handles. On a new token StartService
 * has to come first, because Encrypt and Decrypt look keys up but do not create them. An operation
 * borrows one session from ctx_ and passes it to the helpers it calls. The self-test result is the
 * one piece of state that changes between calls here, and mu_ guards it.
 */
#include "internal/ee/services/hsm/service.h"

#include <openssl/crypto.h>

#include <utility>
#include <vector>

#include "internal/ee/services/hsm/key_template.h"
#include "internal/ee/services/hsm/pkcs7.h"

namespace kolvarine::hsm {
namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Wrap;

constexpr size_t kIvSize = 16;   // the AES block
constexpr size_t kMacSize = 32;  // HMAC-SHA256, full length
constexpr CK_ULONG kKeySize = 32;

// Sent through the token and back by the self-test (50 bytes).
constexpr std::string_view kSelfTestText = "HSM self-test: this data must survive a round-trip";

Err DecryptionFailed() { return Err("HSM: decryption failed"); }

// The mechanism points at the caller's IV bytes, so they must outlive the token call that uses it.
CK_MECHANISM Cbc(std::span<const uint8_t> iv) {
  return {CKM_AES_CBC, const_cast<uint8_t*>(iv.data()), iv.size()};
}

// Generates the AES key (`aes`) or the HMAC key under `label`.
errutil::Result<CK_OBJECT_HANDLE> GenerateKey(Session& session, std::string_view label, bool aes) {
  KeyTemplate key(label, aes);
  // The template keeps a pointer to `size`, which therefore has to live until GenerateKey returns.
  CK_ULONG size = kKeySize;
  key.Add(CKA_VALUE_LEN, &size, sizeof(size));
  CK_MECHANISM mechanism{aes ? CKM_AES_KEY_GEN : CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  return session.GenerateKey(mechanism, key.attributes());
}

}  // namespace

// hmac_label_ is built from the member config_, as the parameter has been moved from; this relies
// on config_ being declared before hmac_label_.
Service::Service(std::unique_ptr<Token> ctx, Config config)
    : ctx_(std::move(ctx)), config_(std::move(config)), hmac_label_(config_.KeyLabel + "_HMAC") {}

Service::~Service() { (void)Close(); }

errutil::Result<std::unique_ptr<Service>> Service::NewService(Config config) {
  auto token = Token::Open(TokenOptions{.lib_path = config.LibPath,
                                        .slot = config.Slot,
                                        .token_label = config.TokenLabel,
                                        .pin = std::move(config.Pin)});
  // Runs on success and failure alike, so the config kept by the service carries no PIN.
  config.Pin.Clear();
  if (!token) return Fail(Wrap(token.error(), "HSM: configuring PKCS#11"));
  return std::unique_ptr<Service>(new Service(std::move(*token), std::move(config)));
}

// The keys come first because the self-test encrypts with them. The lock is taken only to record
// the result, after the token work is done.
errutil::Status Service::StartService() {
  if (auto keys = ensureKeys(); !keys) return Fail(Wrap(keys.error(), "HSM: ensuring keys"));
  if (auto test = selfTest(); !test) return Fail(Wrap(test.error(), "HSM: self-test failed"));
  std::lock_guard lock(mu_);
  testPassed_ = true;
  return {};
}

// testPassed_ stays as it was, so a service that passed its self-test still reports active after
// closing.
errutil::Status Service::Close() { return ctx_->Close(); }

errutil::Result<std::optional<CK_OBJECT_HANDLE>> Service::findKey(Session& session,
                                                                  std::string_view label) {
  KV_ASSIGN_OR_RETURN(std::vector<CK_OBJECT_HANDLE> keys, session.FindSecretKeys(label));
  if (keys.empty()) return std::nullopt;
  // Two instances starting on a fresh token at the same moment can each create
  // a key; which of them wraps the root key must not be left to chance.
  if (keys.size() > 1)
    return Fail(errutil::Errorf("{} secret keys carry the label {:?}", keys.size(), label));
  return keys.front();
}

// Looks for both keys on one session and generates just those that are absent. A key that exists
// is kept, since replacing it would make earlier blobs unreadable. Running it again therefore
// changes nothing.
errutil::Status Service::ensureKeys() {
  KV_ASSIGN_OR_RETURN(Session session, ctx_->Borrow(), "finding AES key");
  struct Key {
    std::string_view label;
    bool aes;
    const char* finding;
    const char* generating;
  } keys[] = {
      {config_.KeyLabel, true, "finding AES key", "generating AES key"},
      {hmac_label_, false, "finding HMAC key", "generating HMAC key"},
  };
  for (const Key& key : keys) {
    KV_ASSIGN_OR_RETURN(std::optional<CK_OBJECT_HANDLE> found, findKey(session, key.label),
                        key.finding);
    if (found) continue;
    if (auto made = GenerateKey(session, key.label, key.aes); !made)
      return Fail(Wrap(made.error(), key.generating));
  }
  return {};
}

errutil::Result<CK_OBJECT_HANDLE> Service::findAesKey(Session& session) {
  KV_ASSIGN_OR_RETURN(std::optional<CK_OBJECT_HANDLE> key, findKey(session, config_.KeyLabel));
  // Callers need a key to work with, so the nullopt of findKey becomes an error here.
  if (!key) return Fail(errutil::Errorf("AES key with label {:?} not found", config_.KeyLabel));
  return *key;
}

errutil::Result<cipher::Bytes> Service::computeHmac(Session& session,
                                                    std::span<const uint8_t> data) {
  KV_ASSIGN_OR_RETURN(std::optional<CK_OBJECT_HANDLE> key, findKey(session, hmac_label_),
                      "finding HMAC key");
  if (!key) return Fail(errutil::Errorf("HMAC key with label {:?} not found", hmac_label_));
  KV_ASSIGN_OR_RETURN(cipher::Bytes mac,
                      session.Sign({CKM_SHA256_HMAC, nullptr, 0}, *key, data, kMacSize),
                      "creating HMAC");
  // Decrypt compares kMacSize bytes of this result, so a shorter one must not get through.
  if (mac.size() != kMacSize)
    return Fail(errutil::Errorf("creating HMAC: {} bytes instead of {}", mac.size(), kMacSize));
  return mac;
}

// The order is pad, encrypt, then HMAC over IV and ciphertext. For 32 bytes of plaintext that is
// 48 padded bytes, and 16 + 48 + 32 = 96 in the blob.
errutil::Result<cipher::Bytes> Service::Encrypt(std::span<const uint8_t> plaintext) {
  constexpr std::string_view kNoKey = "HSM: encryption failed, AES key not found";
  // A failed borrow gets this prefix too, so on a closed service the text after it gives the real
  // cause.
  KV_ASSIGN_OR_RETURN(Session session, ctx_->Borrow(), kNoKey);
  KV_ASSIGN_OR_RETURN(CK_OBJECT_HANDLE key, findAesKey(session), kNoKey);
  KV_ASSIGN_OR_RETURN(cipher::SecretBytes iv, cipher::RandomBytes(kIvSize), "HSM: generating IV");
  const cipher::SecretBytes padded = Pkcs7Pad(plaintext, kIvSize);
  KV_ASSIGN_OR_RETURN(cipher::Bytes ciphertext, session.Encrypt(Cbc(iv.span()), key, padded.span()),
                      "HSM: creating CBC encrypter");

  // The IV goes in before the HMAC is computed, so a changed IV is detected as well.
  cipher::Bytes blob(iv.data(), iv.data() + iv.size());
  blob.insert(blob.end(), ciphertext.begin(), ciphertext.end());
  KV_ASSIGN_OR_RETURN(cipher::Bytes mac, computeHmac(session, blob), "HSM: computing HMAC");
  blob.insert(blob.end(), mac.begin(), mac.end());
  return blob;
}

errutil::Result<cipher::SecretBytes> Service::Decrypt(std::span<const uint8_t> blob) {
  // 48 bytes hold an IV and an HMAC with no ciphertext between them; even empty plaintext gives
  // 64, because it is padded to a full block.
  if (blob.size() <= kIvSize + kMacSize) return Fail(Err("HSM: encrypted blob too short"));
  // In a 96-byte blob the first 64 bytes are authenticated: the IV at 0 to 15 and the ciphertext
  // at 16 to 63. The stored HMAC is at 64 to 95.
  const auto authenticated = blob.first(blob.size() - kMacSize);
  const auto iv = blob.first(kIvSize);
  const auto ciphertext = authenticated.subspan(kIvSize);
  const auto stored_mac = blob.last(kMacSize);

  auto session = ctx_->Borrow();
  if (!session) return Fail(DecryptionFailed());
  // The HMAC is checked before the token sees the ciphertext.
  auto mac = computeHmac(*session, authenticated);
  // CRYPTO_memcmp takes equally long wherever the bytes differ. Failing to compute the HMAC, for
  // want of its key for instance, gives the same error as a mismatch.
  if (!mac || CRYPTO_memcmp(mac->data(), stored_mac.data(), kMacSize) != 0)
    return Fail(DecryptionFailed());
  // Reached only once the HMAC has matched, so this more telling error is not given for a forged
  // blob.
  KV_ASSIGN_OR_RETURN(CK_OBJECT_HANDLE key, findAesKey(*session),
                      "HSM: decryption failed, AES key not found");
  auto plaintext = session->Decrypt(Cbc(iv), key, ciphertext);
  if (!plaintext || !Pkcs7Unpad(*plaintext, kIvSize)) return Fail(DecryptionFailed());
  return plaintext;
}

// Goes through the public Encrypt and Decrypt, so it needs both keys. The 50 bytes of text are
// padded to 64 and give a 112-byte blob.
errutil::Status Service::selfTest() {
  const std::span<const uint8_t> text(reinterpret_cast<const uint8_t*>(kSelfTestText.data()),
                                      kSelfTestText.size());
  auto blob = Encrypt(text);
  if (!blob) return Fail(Wrap(blob.error(), "test encryption"));
  auto back = Decrypt(*blob);
  if (!back) return Fail(Wrap(back.error(), "test decryption"));
  if (back->view() != kSelfTestText) return Fail(Err("decrypted data does not match original"));
  return {};
}

bool Service::IsActive() {
  std::lock_guard lock(mu_);
  // The lock is held during the self-test, so concurrent callers wait for one result; selfTest
  // must not lock mu_ itself. A failure is not remembered, so the next call tries again.
  if (!testPassed_) testPassed_ = selfTest().has_value();
  return testPassed_;
}

errutil::Result<cipher::SecretBytes> Service::RandomBytes(size_t count) {
  KV_ASSIGN_OR_RETURN(Session session, ctx_->Borrow(), "HSM: creating random reader");
  cipher::SecretBytes out(count);
  // This comes after the borrow, so even a request for 0 bytes fails on a closed service.
  if (count == 0) return out;
  if (auto read = session.GenerateRandom({out.data(), out.size()}); !read)
    return Fail(Wrap(read.error(), "HSM: reading random bytes"));
  return out;
}

}  // namespace kolvarine::hsm
