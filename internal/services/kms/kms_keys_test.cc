// KMS keys against a real PostgreSQL: internal keys made inside a transaction,
// their material, and decryption by key id through the internal and external
// branches.

#include <gtest/gtest.h>

#include <regex>

#include "internal/libs/errutil/error.h"
#include "internal/services/kms/kms_testing.h"
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms::testing {
namespace {

// Each test starts with a running service that has no HSM, a recording provider and one
// organisation that has no keys yet.
class KmsKeyTest : public KmsDbTest {
 protected:
  void SetUp() override {
    KmsDbTest::SetUp();
    // A skip or a fatal assertion in the base SetUp returns from that function alone. Without this
    // test the lines below would go on with no database.
    if (IsSkipped() || HasFatalFailure()) return;
    external_ = std::make_shared<FakeExternalKms>();
    kms_ = NewKms({std::string(kEncryptionKey), "", false}, nullptr, external_);
    // Creates the root key in the fresh database; until it is loaded, no key material can be made.
    ASSERT_TRUE(kms_->Start(ctx_, false).has_value());
    org_ = NewOrg();
  }

  // A committed internal key of `org_`.
  uuid::UUID NewInternalKey() {
    auto material = ServiceTestPeer::NewMaterial(*kms_);
    EXPECT_TRUE(material.has_value());
    // 32 bytes of material plus the 28 that encryption adds.
    EXPECT_EQ(material->size(), 60u);
    auto tx = db_->Primary().Begin(ctx_);
    EXPECT_TRUE(tx.has_value());
    auto id = ServiceTestPeer::CreateKey(*kms_, *tx, *material, org_);
    EXPECT_TRUE(id.has_value()) << id.error().Text();
    // The service looks keys up outside this transaction, so the rows have to be committed before
    // the id is of use.
    EXPECT_TRUE(tx->Commit(ctx_).has_value());
    return *id;
  }

  // Shared with the service, so that a test can read the recorded calls.
  std::shared_ptr<FakeExternalKms> external_;
  std::unique_ptr<Service> kms_;
  uuid::UUID org_;
};

// Obtains the material in two ways, by unwrapping the stored column with the root key and by
// asking the service, and expects the same 32 bytes.
TEST_F(KmsKeyTest, NewInternalKeyRowsAndMaterial) {
  uuid::UUID id = NewInternalKey();
  auto key = db_->Primary().QueryRow(
      ctx_, R"(SELECT name, "orgId", "isReserved", "keyUsage" FROM kms_keys WHERE id = @id)",
      {{"id", id}});
  ASSERT_TRUE(key.has_value());
  // regex_match must match the whole string, so a longer or shorter name fails too.
  EXPECT_TRUE(std::regex_match(*key->Get<std::string>("name"), std::regex("[0-9a-f]{8}")));
  EXPECT_EQ(*key->Get<uuid::UUID>("orgId"), org_);
  EXPECT_TRUE(*key->Get<bool>("isReserved"));
  EXPECT_EQ(*key->Get<std::string>("keyUsage"), "encrypt-decrypt");
  auto internal = db_->Primary().QueryRow(
      ctx_,
      R"(SELECT "encryptedKey", "encryptionAlgorithm", version FROM internal_kms
         WHERE "kmsKeyId" = @id)",
      {{"id", id}});
  ASSERT_TRUE(internal.has_value());
  EXPECT_EQ(*internal->Get<std::string>("encryptionAlgorithm"), "aes-256-gcm");
  EXPECT_EQ(*internal->Get<int32_t>("version"), 1);
  cipher::Bytes stored = *internal->Get<cipher::Bytes>("encryptedKey");
  auto want = cipher::SymmetricDecrypt(stored, ServiceTestPeer::RootKey(*kms_).span());
  ASSERT_TRUE(want.has_value());

  auto material = ServiceTestPeer::Material(*kms_, id);
  ASSERT_TRUE(material.has_value()) << material.error().Text();
  EXPECT_EQ(material->size(), 32u);
  EXPECT_EQ(*material, *want);

  // Two keys never share material or a name.
  uuid::UUID other = NewInternalKey();
  EXPECT_FALSE(*ServiceTestPeer::Material(*kms_, other) == *material);
}

// The transaction leaves its scope without a commit, and both rows must go with it.
TEST_F(KmsKeyTest, KeyRowsMadeInARolledBackTransactionVanish) {
  auto material = ServiceTestPeer::NewMaterial(*kms_);
  ASSERT_TRUE(material.has_value());
  {
    auto tx = db_->Primary().Begin(ctx_);
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(ServiceTestPeer::CreateKey(*kms_, *tx, *material, org_).has_value());
  }
  // Counting whole tables works because each test has a database of its own and no other key is
  // made here.
  EXPECT_EQ(Count("SELECT count(*) AS n FROM kms_keys"), 0);
  EXPECT_EQ(Count("SELECT count(*) AS n FROM internal_kms"), 0);
}

TEST_F(KmsKeyTest, DecryptsUnderAnInternalKey) {
  uuid::UUID id = NewInternalKey();
  auto material = ServiceTestPeer::Material(*kms_, id);
  ASSERT_TRUE(material.has_value());
  // Sealed directly with the material; Decrypt is given just the key id and has to unwrap the same
  // material itself.
  auto blob = encryptWithVersion(ToBytes("data key bytes"), material->span());
  ASSERT_TRUE(blob.has_value());
  // The depths below the limit of 3. An internal key needs no further level, so all of them
  // succeed.
  for (int depth : {0, 1, 2}) {
    auto plain = ServiceTestPeer::Decrypt(*kms_, *blob, depth, id);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), "data key bytes");
  }
  cipher::Bytes altered = *blob;
  // One changed bit is enough: AES-GCM authenticates the data, so decryption fails instead of
  // returning altered text.
  altered[13] ^= 1;
  auto bad = ServiceTestPeer::Decrypt(*kms_, altered, 0, id);
  ASSERT_FALSE(bad.has_value());
  // No "KMS:" prefix, because decryptWithKmsKey returns the error of this last step unwrapped.
  EXPECT_EQ(bad.error().Text(), "decrypting: message authentication failed");
}

// Puts five unusable keys through both ways of using a key, reading its material and decrypting a
// blob, and compares the full error texts.
TEST_F(KmsKeyTest, KeyLookupErrors) {
  const uuid::UUID unknown = uuid::UUID::NewRandom();
  // A row in kms_keys alone, with neither an internal nor an external row beside it.
  auto bare = db_->Primary().QueryRow(
      ctx_, R"(INSERT INTO kms_keys (name, "orgId") VALUES ('bare', @org) RETURNING id)",
      {{"org", org_}});
  ASSERT_TRUE(bare.has_value());
  const uuid::UUID bare_id = *bare->Get<uuid::UUID>("id");
  const uuid::UUID odd_algorithm = NewInternalKey();
  Exec(R"(UPDATE internal_kms SET "encryptionAlgorithm" = 'aes-128-cbc' WHERE "kmsKeyId" = @id)",
       {{"id", odd_algorithm}});
  const uuid::UUID damaged = NewInternalKey();
  // Flips every bit of one byte, so the stored key always changes.
  Exec(R"(UPDATE internal_kms
          SET "encryptedKey" = set_byte("encryptedKey", 20, 255 - get_byte("encryptedKey", 20))
          WHERE "kmsKeyId" = @id)",
       {{"id", damaged}});
  // The inputs are not encrypted, which goes unnoticed: the organisation has no default key, so
  // the lookup stops before they are opened.
  const uuid::UUID external = NewExternalKey(org_, "aws", ToBytes("inputs"));
  // Its content and key do not matter, since each case below fails before the blob is opened.
  auto blob = encryptWithVersion(ToBytes("x"), ToBytes(kEncryptionKey));
  ASSERT_TRUE(blob.has_value());

  // `material_error` is expected from decryptInternalKmsKey and `decrypt_error` from
  // decryptWithKmsKey. They differ where the two wrap a cause differently, as for damaged
  // material.
  struct Case {
    std::string name;
    uuid::UUID key;
    std::string material_error, decrypt_error;
  } cases[] = {
      {"unknown key", unknown,
       "Failed to find KMS key: decryptInternalKmsKey(kmsKeyId=" + unknown.String() +
           "): no rows in result set",
       "Failed to find KMS key: decryptWithKmsKey(kmsKeyId=" + unknown.String() +
           "): no rows in result set"},
      {"no association", bare_id,
       "KMS: key " + bare_id.String() + " has no internal or external KMS association",
       "KMS: key " + bare_id.String() + " has no internal or external KMS association"},
      {"unsupported algorithm", odd_algorithm, "KMS: unsupported encryption algorithm: aes-128-cbc",
       "KMS: unsupported encryption algorithm: aes-128-cbc"},
      {"damaged material", damaged, "decrypting: message authentication failed",
       "KMS: decrypting internal key: decrypting: message authentication failed"},
      {"external key", external, "KMS: cannot get key material for external KMS",
       // The provider branch first needs the organisation's default key.
       "KMS: org has no default KMS key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto material = ServiceTestPeer::Material(*kms_, c.key);
    ASSERT_FALSE(material.has_value());
    EXPECT_EQ(material.error().Text(), c.material_error);
    auto plain = ServiceTestPeer::Decrypt(*kms_, *blob, 0, c.key);
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().Text(), c.decrypt_error);
  }
  auto lookup = ServiceTestPeer::Material(*kms_, unknown);
  // The typed error must still be reachable with the lookup's cause attached, since its name and
  // status are carried there.
  const auto* app = lookup.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "DatabaseError");
  EXPECT_EQ(app->status(), 500);

  // The key does not exist either, so getting the depth error shows that the depth is tested
  // before the lookup.
  auto deep = ServiceTestPeer::Decrypt(*kms_, *blob, 3, unknown);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().Text(), "KMS: max recursion depth exceeded");
}

TEST_F(KmsKeyTest, ExternalKeyDecryptsThroughItsProvider) {
  // The organisation's data key (under an internal default key) protects the
  // provider's settings.
  auto org_pair = kms_->CreateCipherPairWithOrgDataKey(ctx_, org_);
  // After this call the organisation has a default key and a wrapped data key, both of which the
  // external branch reads.
  ASSERT_TRUE(org_pair.has_value()) << org_pair.error().Text();
  const std::string inputs = R"({"credential":{"accessKeyId":"a"},"awsRegion":"eu-west-1"})";
  auto sealed = org_pair->Encrypt(ToBytes(inputs));
  ASSERT_TRUE(sealed.has_value());
  uuid::UUID key = NewExternalKey(org_, "aws", *sealed);

  // Runs two levels: depth 0 finds the external key, depth 1 opens the data key with the internal
  // default key.
  auto plain = ServiceTestPeer::Decrypt(*kms_, ToBytes("provider-ciphertext"), 0, key);
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_EQ(plain->view(), "from-provider");
  ASSERT_EQ(external_->calls.size(), 1u);
  EXPECT_EQ(external_->calls[0].provider, "aws");
  // The provider must see its settings in plain text, and the blob exactly as the caller passed
  // it.
  EXPECT_EQ(external_->calls[0].inputs, inputs);
  EXPECT_EQ(external_->calls[0].data, "provider-ciphertext");

  // Settings that do not open under the organisation's data key.
  uuid::UUID broken =
      NewExternalKey(org_, "aws", ToBytes("not a versioned blob at all, but long enough"));
  auto bad = ServiceTestPeer::Decrypt(*kms_, ToBytes("c"), 0, broken);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(),
            "KMS: decrypting external KMS config: decrypting: message authentication failed");

  // Without a provider service the external branch answers at once.
  auto alone = NewKms();
  // This service has the same encryption key and database as kms_, so it can load the root key
  // already stored there.
  ASSERT_TRUE(alone->Start(ctx_, false).has_value());
  auto none = ServiceTestPeer::Decrypt(*alone, ToBytes("c"), 0, key);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "KMS: external KMS service not configured");
}

// An organisation whose default key is the external key itself: the chain is
// cut after three look-ups.
TEST_F(KmsKeyTest, SelfReferentialExternalKeyHitsTheDepthLimit) {
  uuid::UUID key = NewExternalKey(org_, "aws", ToBytes("inputs"));
  // The data key only has to be non-empty to pass the check for a default key; it is never opened.
  Exec(R"(UPDATE organizations SET "kmsDefaultKeyId" = @key, "kmsEncryptedDataKey" = 'dk'
          WHERE id = @org)",
       {{"key", key}, {"org", org_}});
  auto plain = ServiceTestPeer::Decrypt(*kms_, ToBytes("c"), 0, key);
  ASSERT_FALSE(plain.has_value());
  // Depths 0, 1 and 2 each find the key and ask for the data key again, and depth 3 is refused.
  // Each of the three adds its prefix on the way back, hence three of them.
  EXPECT_EQ(plain.error().Text(),
            "KMS: decrypting org data key: KMS: decrypting org data key: "
            "KMS: decrypting org data key: KMS: max recursion depth exceeded");
  // No level ever obtained a data key, so no settings were opened and the provider was not
  // reached.
  EXPECT_TRUE(external_->calls.empty());
}

}  // namespace
}  // namespace kolvarine::kms::testing
