// The HSM service against SoftHSM2: key set-up, the blob checked byte for byte
// with OpenSSL, tampering, missing keys, the self-test and the failures of
// opening the module.

#include "internal/ee/services/hsm/service.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "internal/ee/services/hsm/hsm_testing.h"

namespace kolvarine::hsm::testing {
namespace {

class HsmServiceTest : public SoftHsmTest {
 protected:
  // Attributes of the one secret key labelled `label`, read on a session of
  // the test's own.
  struct KeyAttributes {
    // token and sensitive start at 0 and extractable at 1, the opposite of what the tests expect,
    // so an attribute that was never read makes them fail.
    size_t count = 0;
    CK_KEY_TYPE type = 0;
    CK_ULONG value_len = 0;
    CK_BBOOL token = 0, sensitive = 0, extractable = 1, encrypt = 0, decrypt = 0, sign = 0,
             verify = 0;
    std::string id;
  };
  // Opens the token itself, and a module can be initialised only once per process. A test
  // therefore has to close its service before calling this.
  KeyAttributes ReadKey(std::string_view label) {
    KeyAttributes a;
    auto token = OpenToken();
    // The count stays 0, so the caller's check for exactly one key fails.
    if (token == nullptr) return a;
    auto session = token->Borrow();
    EXPECT_TRUE(session.has_value());
    auto keys = session->FindSecretKeys(label);
    EXPECT_TRUE(keys.has_value());
    a.count = keys->size();
    // With no key there is no front() to read, and with several it would be unclear which one the
    // attributes describe.
    if (a.count != 1) return a;
    char id[64] = {};
    // The entries point into `a`, so the one call below fills its fields directly. The lengths of
    // 1 are the size of a CK_BBOOL.
    CK_ATTRIBUTE read[] = {
        {CKA_KEY_TYPE, &a.type, sizeof(a.type)},
        {CKA_VALUE_LEN, &a.value_len, sizeof(a.value_len)},
        {CKA_TOKEN, &a.token, 1},
        {CKA_SENSITIVE, &a.sensitive, 1},
        {CKA_EXTRACTABLE, &a.extractable, 1},
        {CKA_ENCRYPT, &a.encrypt, 1},
        {CKA_DECRYPT, &a.decrypt, 1},
        {CKA_SIGN, &a.sign, 1},
        {CKA_VERIFY, &a.verify, 1},
        {CKA_ID, id, sizeof(id)},
    };
    EXPECT_EQ(session->functions()->C_GetAttributeValue(session->handle(), keys->front(), read,
                                                        std::size(read)),
              CKR_OK);
    // Entry 9 is CKA_ID, and the call has set its ulValueLen to the true length of the id. Keep
    // the index in step if entries are added before it.
    a.id.assign(id, read[9].ulValueLen);
    return a;
  }
};

// The first service creates the keys and makes a blob; a second one has to open that blob, which
// it could not do with new keys.
TEST_F(HsmServiceTest, FreshTokenCreatesBothKeysAndASecondStartReusesThem) {
  const cipher::Bytes root = ToBytes("a-root-key-of-exactly-32-bytes!!");
  cipher::Bytes blob;
  {
    auto hsm = StartedHsm();
    ASSERT_NE(hsm, nullptr);
    auto encrypted = hsm->Encrypt(root);
    ASSERT_TRUE(encrypted.has_value()) << encrypted.error().Text();
    blob = *encrypted;
    // Releases the module so that ReadKey can load it again.
    ASSERT_TRUE(hsm->Close().has_value());
  }
  KeyAttributes aes = ReadKey(kKeyLabel);
  ASSERT_EQ(aes.count, 1u);
  EXPECT_EQ(aes.type, CKK_AES);
  EXPECT_EQ(aes.value_len, 32u);
  EXPECT_EQ(aes.id, kKeyLabel);
  EXPECT_TRUE(aes.token && aes.sensitive && !aes.extractable);
  // The two keys have opposite uses: this one may not sign or verify, and the HMAC key below may
  // not encrypt or decrypt.
  EXPECT_TRUE(aes.encrypt && aes.decrypt && !aes.sign && !aes.verify);
  KeyAttributes mac = ReadKey("kv-root_HMAC");
  ASSERT_EQ(mac.count, 1u);
  EXPECT_EQ(mac.type, CKK_GENERIC_SECRET);
  EXPECT_EQ(mac.value_len, 32u);
  EXPECT_EQ(mac.id, "kv-root_HMAC");
  EXPECT_TRUE(mac.token && mac.sensitive && !mac.extractable);
  EXPECT_TRUE(!mac.encrypt && !mac.decrypt && mac.sign && mac.verify);

  // A second start finds the pair, makes no third key, and opens the first blob.
  auto again = StartedHsm();
  ASSERT_NE(again, nullptr);
  auto opened = again->Decrypt(blob);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(*opened, cipher::SecretBytes(root));
  ASSERT_TRUE(again->Close().has_value());
  // A count of 2 here would mean that the second start generated a key although one was there.
  EXPECT_EQ(ReadKey(kKeyLabel).count, 1u);
  EXPECT_EQ(ReadKey("kv-root_HMAC").count, 1u);
}

TEST_F(HsmServiceTest, BlobIsIvCbcOfPaddedTextAndHmacAsOpenSslComputesThem) {
  // The keys are imported with values the test knows, so OpenSSL can repeat the token's work. The
  // start below finds them and generates none.
  CreateKnownKeys();
  auto hsm = StartedHsm();
  ASSERT_NE(hsm, nullptr);
  // The sizes lie on both sides of the block boundaries, where the length of the padding jumps
  // between 1 and 16.
  for (size_t size : {0, 1, 15, 16, 17, 32, 50}) {
    SCOPED_TRACE(size);
    const cipher::Bytes plain(size, 0xa5);
    auto blob = hsm->Encrypt(plain);
    ASSERT_TRUE(blob.has_value()) << blob.error().Text();
    // 15 bytes pad to 16, 16 to 32 and 50 to 64; with the IV and the HMAC the last makes a blob of
    // 112 bytes.
    const size_t padded = (size / 16 + 1) * 16;
    ASSERT_EQ(blob->size(), 16 + padded + 32);
    const std::span<const uint8_t> all(*blob);
    // The first 16 + padded bytes are the IV and the ciphertext, so this also shows that the HMAC
    // covers the IV.
    EXPECT_EQ(OpenSslHmac(all.first(16 + padded)), cipher::Bytes(all.last(32).begin(), all.end()));
    cipher::Bytes expected = plain;
    // The padding is written out by hand and not taken from Pkcs7Pad, so an error there cannot
    // hide. Size 0 expects sixteen bytes of 16.
    expected.insert(expected.end(), padded - size, static_cast<uint8_t>(padded - size));
    EXPECT_EQ(OpenSslCbc(all.first(16), all.subspan(16, padded), false), expected);
  }
  // And the other way: OpenSSL's blob opens in the token.
  // 15 bytes and one byte of padding.
  const cipher::Bytes padded = ToBytes("made by OpenSSL\x01");
  // The blob is built outside the service, which shows that Decrypt follows the format and does
  // not merely undo its own Encrypt.
  auto opened = hsm->Decrypt(OpenSslBlob(padded));
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->view(), "made by OpenSSL");
  // Fresh IVs: the same text never gives the same blob.
  EXPECT_NE(*hsm->Encrypt(padded), *hsm->Encrypt(padded));
}

// Damages a blob in many ways and compares the exact error texts. Past the length check they must
// be identical, so that a caller cannot learn which check failed.
TEST_F(HsmServiceTest, TamperedOrMalformedBlobsFailAlike) {
  CreateKnownKeys();
  auto hsm = StartedHsm();
  ASSERT_NE(hsm, nullptr);
  auto good = hsm->Encrypt(ToBytes("a-root-key-of-exactly-32-bytes!!"));
  ASSERT_TRUE(good.has_value());
  // 16 bytes of IV, 48 of padded ciphertext and 32 of HMAC.
  ASSERT_EQ(good->size(), 96u);

  struct Case {
    std::string name;
    cipher::Bytes blob;
    std::string want;
  };
  // 48 and 49 bytes sit on either side of the length check: 49 is the shortest blob that gets as
  // far as the HMAC.
  std::vector<Case> cases = {
      {"empty", {}, "HSM: encrypted blob too short"},
      {"48 bytes", cipher::Bytes(good->begin(), good->begin() + 48),
       "HSM: encrypted blob too short"},
      {"49 bytes, wrong HMAC", cipher::Bytes(good->begin(), good->begin() + 49),
       "HSM: decryption failed"},
      {"one byte short", cipher::Bytes(good->begin(), good->end() - 1), "HSM: decryption failed"},
      {"HMAC of another length",
       [&] {
         // With 31 HMAC bytes the blob has 95, so Decrypt takes the last 32 as the HMAC, and these
         // begin with the final ciphertext byte.
         cipher::Bytes b(good->begin(), good->end() - 32);
         cipher::Bytes mac = OpenSslHmac(b);
         b.insert(b.end(), mac.begin(), mac.begin() + 31);
         return b;
       }(),
       "HSM: decryption failed"},
      // The HMAC holds; what is under it does not.
      {"pad byte 0", OpenSslBlob(cipher::Bytes(16, 0)), "HSM: decryption failed"},
      {"pad byte 17", OpenSslBlob(cipher::Bytes(16, 17)), "HSM: decryption failed"},
      {"pad bytes disagree", OpenSslBlob([] {
         // The last byte says 3, so bytes 13 to 15 are the padding, and byte 13 disagrees.
         cipher::Bytes b(16, 3);
         b[13] = 2;
         return b;
       }()),
       "HSM: decryption failed"},
      {"ciphertext not whole blocks",
       [&] {
         // An IV and one byte of ciphertext under a correct HMAC: 49 bytes pass both the length
         // check and the HMAC, so the refusal has to come from the decryption.
         cipher::Bytes b(good->begin(), good->begin() + 17);
         cipher::Bytes mac = OpenSslHmac(b);
         b.insert(b.end(), mac.begin(), mac.end());
         return b;
       }(),
       "HSM: decryption failed"},
  };
  // Changes one bit in each of the 96 bytes in turn. A flip in the IV matters most: CBC alone
  // would alter just the first plaintext block and leave the padding valid, so the HMAC has to
  // catch it.
  for (size_t i = 0; i < good->size(); ++i) {
    cipher::Bytes flipped = *good;
    flipped[i] ^= 0x01;
    cases.push_back({"byte " + std::to_string(i) + " flipped", flipped, "HSM: decryption failed"});
  }
  for (const Case& c : cases) {
    auto opened = hsm->Decrypt(c.blob);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().Text(), c.want) << c.name;
  }
  // The service is still fine after all that.
  EXPECT_TRUE(hsm->Decrypt(*good).has_value());
}

// Encrypt looks for the AES key first and Decrypt for the HMAC key first, so the same missing key
// shows up at different steps and with different texts.
TEST_F(HsmServiceTest, MissingKeysNameTheirLabel) {
  // Sixteen bytes of 16 are the padding of an empty plaintext. The blob's HMAC is valid, so in the
  // last case Decrypt gets past it and reports the missing AES key.
  const cipher::Bytes blob = OpenSslBlob(cipher::Bytes(16, 16));
  struct Case {
    std::string name;
    bool aes, hmac;
    std::string want_encrypt, want_decrypt;
  } cases[] = {
      {"neither", false, false,
       R"(HSM: encryption failed, AES key not found: AES key with label "kv-root" not found)",
       "HSM: decryption failed"},
      {"no HMAC key", true, false,
       R"(HSM: computing HMAC: HMAC key with label "kv-root_HMAC" not found)",
       "HSM: decryption failed"},
      {"no AES key", false, true,
       R"(HSM: encryption failed, AES key not found: AES key with label "kv-root" not found)",
       R"(HSM: decryption failed, AES key not found: AES key with label "kv-root" not found)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepare();  // a fresh token for each case
    // The flags choose which of the two known keys the token gets.
    CreateKnownKeys(c.aes, c.hmac);
    auto hsm = NewHsm();  // not started: nothing is created
    ASSERT_NE(hsm, nullptr);
    // Without the HMAC key the AES step still succeeds, and the error comes from the HMAC over its
    // result.
    auto encrypted = hsm->Encrypt(ToBytes("x"));
    ASSERT_FALSE(encrypted.has_value());
    EXPECT_EQ(encrypted.error().Text(), c.want_encrypt);
    auto decrypted = hsm->Decrypt(blob);
    ASSERT_FALSE(decrypted.has_value());
    EXPECT_EQ(decrypted.error().Text(), c.want_decrypt);
    // The self-test needs both keys, so it fails in all three cases.
    EXPECT_FALSE(hsm->IsActive());
  }
}

// Two keys under one label must stop the start, because a blob made with one could not be opened
// with the other.
TEST_F(HsmServiceTest, ALabelHeldByTwoKeysFailsTheStart) {
  {
    auto token = OpenToken();
    ASSERT_NE(token, nullptr);
    auto session = token->Borrow();
    ASSERT_TRUE(session.has_value());
    // As two instances starting together on a fresh token could leave it.
    CreateKey(*session, kKeyLabel, true, kAesValue);
    // The label is the same but the value differs, so it would matter which key was picked.
    CreateKey(*session, kKeyLabel, true, ToBytes("another-aes-key-of-32-bytes-!!!!"));
  }
  // The block above has ended, so its token is gone before the service loads the module.
  auto hsm = NewHsm();
  ASSERT_NE(hsm, nullptr);
  auto started = hsm->StartService();
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().Text(),
            R"(HSM: ensuring keys: finding AES key: 2 secret keys carry the label "kv-root")");
  // Encrypt does its own lookup, so it refuses the doubled label too, whether or not the start
  // succeeded.
  auto encrypted = hsm->Encrypt(ToBytes("x"));
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_EQ(
      encrypted.error().Text(),
      R"(HSM: encryption failed, AES key not found: 2 secret keys carry the label "kv-root")");
}

TEST_F(HsmServiceTest, IsActiveRunsTheSelfTestUntilItPasses) {
  {
    auto hsm = NewHsm();
    ASSERT_NE(hsm, nullptr);
    EXPECT_FALSE(hsm->IsActive());  // no keys yet
    // Asks again because a failed self-test must neither stick nor turn into a pass.
    EXPECT_FALSE(hsm->IsActive());
  }
  CreateKnownKeys();
  {
    // Never started, but the keys are there: the self-test passes on first ask.
    auto hsm = NewHsm();
    ASSERT_NE(hsm, nullptr);
    // IsActive does not need StartService, just a token on which both keys can be found.
    EXPECT_TRUE(hsm->IsActive());
  }
  auto hsm = StartedHsm();
  ASSERT_NE(hsm, nullptr);
  // After a successful start the token is not asked again.
  ASSERT_TRUE(hsm->Close().has_value());
  // The session pool is closed, so a new self-test would fail; true can only be the remembered
  // result.
  EXPECT_TRUE(hsm->IsActive());
}

TEST_F(HsmServiceTest, RandomBytesComeFromTheTokenUntilClosed) {
  auto hsm = StartedHsm();
  ASSERT_NE(hsm, nullptr);
  auto a = hsm->RandomBytes(32);
  auto b = hsm->RandomBytes(32);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 32u);
  // Two draws of 32 random bytes are equal with a chance of 1 in 2^256, so equality would mean the
  // generator repeats itself.
  EXPECT_FALSE(*a == *b);
  auto none = hsm->RandomBytes(0);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  // Made while the service is open, so that the Decrypt after Close fails because of the closing
  // and not because of the blob.
  auto blob = hsm->Encrypt(a->span());
  ASSERT_TRUE(blob.has_value());

  ASSERT_TRUE(hsm->Close().has_value());
  ASSERT_TRUE(hsm->Close().has_value());  // twice is fine
  auto closed = hsm->RandomBytes(32);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Text(), "HSM: creating random reader: PKCS#11 context is closed");
  auto encrypted = hsm->Encrypt(a->span());
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_EQ(encrypted.error().Text(),
            "HSM: encryption failed, AES key not found: PKCS#11 context is closed");
  // Encrypt names the closed context as its cause, whereas Decrypt hides it behind its one general
  // text.
  auto decrypted = hsm->Decrypt(*blob);
  ASSERT_FALSE(decrypted.has_value());
  EXPECT_EQ(decrypted.error().Text(), "HSM: decryption failed");
}

// Each case spoils one setting of a working configuration and expects the full error text.
TEST_F(HsmServiceTest, OpeningFailuresSayWhyWithoutThePin) {
  struct Case {
    std::string name;
    Config config;
    std::string want;
  };
  // Takes a fresh working Config, applies one change and returns it.
  auto with = [&](auto change) {
    Config c = NewConfig();
    change(c);
    return c;
  };
  Case cases[] = {
      {"no such library", with([](Config& c) { c.LibPath = "/nonexistent/libpkcs11.so"; }),
       "HSM: configuring PKCS#11: loading PKCS#11 module: /nonexistent/libpkcs11.so: cannot open "
       "shared object file: No such file or directory"},
      {"not a PKCS#11 module", with([](Config& c) { c.LibPath = "libz.so.1"; }),
       "HSM: configuring PKCS#11: loading PKCS#11 module: libz.so.1 has no C_GetFunctionList"},
      {"wrong PIN",
       with([](Config& c) { c.Pin = cipher::SecretBytes(std::string_view("wrong-pin-1234")); }),
       "HSM: configuring PKCS#11: C_Login: CKR_PIN_INCORRECT"},
      {"no token in the slot", with([](Config& c) { c.Slot = 4242; }),
       "HSM: configuring PKCS#11: C_OpenSession: CKR_SLOT_ID_INVALID"},
      {"negative slot", with([](Config& c) { c.Slot = -1; }),
       "HSM: configuring PKCS#11: slot -1 is not a slot number"},
      {"unknown token label", with([](Config& c) { c.TokenLabel = "no-such-token"; }),
       R"(HSM: configuring PKCS#11: no token with label "no-such-token")"},
  };
  for (Case& c : cases) {
    // A failed open has to release the module again, or the next case would stop at C_Initialize
    // instead of at its own error.
    auto hsm = Service::NewService(std::move(c.config));
    ASSERT_FALSE(hsm.has_value()) << c.name;
    EXPECT_EQ(hsm.error().Text(), c.want) << c.name;
    // Looks for the token's real PIN, which most of these configurations carry.
    EXPECT_EQ(hsm.error().Text().find(token_.pin), std::string::npos) << c.name;
  }
}

TEST_F(HsmServiceTest, TokenLabelSelectsTheToken) {
  // Another token first, so that the label and not the first slot decides.
  auto other = softhsm_->InitToken("kv-other");
  ASSERT_TRUE(other.has_value()) << other.error().Text();
  Config config = NewConfig();
  // Were the slot used instead of the label, the service would open the other token and create its
  // keys there.
  config.Slot = other->slot;  // ignored when a token label is given
  config.TokenLabel = "kv-test";
  auto hsm = Service::NewService(std::move(config));
  ASSERT_TRUE(hsm.has_value()) << hsm.error().Text();
  ASSERT_TRUE((*hsm)->StartService().has_value());
  ASSERT_TRUE((*hsm)->Close().has_value());
  // Finding the key through the fixture's OpenToken shows which token the start wrote to.
  EXPECT_EQ(ReadKey(kKeyLabel).count, 1u);
}

// Runs 12 threads with 50 round trips each, 600 in all, so that some have to wait for a session.
TEST_F(HsmServiceTest, ThreadsShareTheSessionPool) {
  auto hsm = StartedHsm();
  ASSERT_NE(hsm, nullptr);
  constexpr int kThreads = 12;  // more than the pool's sessions
  std::vector<std::thread> threads;
  // Each thread writes to its own element, so no lock is needed; the checks run on the main thread
  // afterwards.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      // The fill byte differs from thread to thread, so plaintext from another thread's session
      // would be noticed.
      const cipher::Bytes plain(32, static_cast<uint8_t>(t));
      for (int i = 0; i < 50; ++i) {
        auto blob = hsm->Encrypt(plain);
        if (!blob) {
          ++failures[t];
          continue;
        }
        auto back = hsm->Decrypt(*blob);
        if (!back || !(*back == cipher::SecretBytes(plain))) ++failures[t];
      }
    });
  }
  // The counters may be read only after the threads have been joined.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace kolvarine::hsm::testing
