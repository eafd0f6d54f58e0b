// Key management with the real providers wired in: a project whose data key is
// held by (fake) AWS KMS or Google Cloud KMS gets a cipher pair that reads what
// it wrote, and an organisation whose default key is its own external key ends
// at the depth limit without reaching a provider.

#include <gtest/gtest.h>

#include "internal/ee/services/externalkms/testing/fake_clouds.h"
#include "internal/services/kms/kms_testing.h"
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms::testing {
namespace {

class ExternalKeyManagementTest : public KmsDbTest {
 protected:
  void SetUp() override {
    KmsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto clouds = externalkms::testing::FakeClouds::Start();
    ASSERT_TRUE(clouds.has_value()) << clouds.error().Text();
    clouds_ = std::move(*clouds);
    external_ = clouds_->NewService(NewLogger());
    kms_ = NewKms({std::string(kEncryptionKey), "", false}, nullptr, external_);
    auto started = kms_->Start(ctx_, false);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
  }

  std::unique_ptr<externalkms::testing::FakeClouds> clouds_;
  std::shared_ptr<externalkms::Service> external_;
  std::unique_ptr<Service> kms_;
};

TEST_F(ExternalKeyManagementTest, ProjectDataKeyHeldByAProviderOpensThroughIt) {
  for (std::string provider : {"aws", "gcp"}) {
    SCOPED_TRACE(provider);
    // The organisation's own data key (internal) protects the provider inputs.
    const uuid::UUID org = NewOrg();
    auto org_pair = kms_->CreateCipherPairWithOrgDataKey(ctx_, org);
    ASSERT_TRUE(org_pair.has_value()) << org_pair.error().Text();
    const std::string inputs = clouds_->Inputs(provider);
    auto sealed_inputs = org_pair->Encrypt(ToBytes(inputs));
    ASSERT_TRUE(sealed_inputs.has_value());
    const uuid::UUID key = NewExternalKey(org, provider, *sealed_inputs);

    // The project's data key as the provider encrypted it.
    auto data_key = cipher::RandomBytes(32);
    auto held = external_->Encrypt(ctx_, provider, ToBytes(inputs), data_key->span());
    ASSERT_TRUE(held.has_value()) << held.error().Text();
    const std::string project = NewProject(org);
    Exec(R"(UPDATE projects SET "kmsSecretManagerKeyId" = @key,
            "kmsSecretManagerEncryptedDataKey" = @dataKey WHERE id = @id)",
         {{"key", key}, {"dataKey", *held}, {"id", project}});

    auto writer = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
    ASSERT_TRUE(writer.has_value()) << writer.error().Text();
    auto blob = writer->Encrypt(ToBytes("a secret value"));
    ASSERT_TRUE(blob.has_value());
    auto reader = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
    ASSERT_TRUE(reader.has_value()) << reader.error().Text();
    auto plain = reader->Decrypt(*blob);
    ASSERT_TRUE(plain.has_value()) << plain.error().Text();
    EXPECT_EQ(plain->view(), "a secret value");
    // The pair holds the key the provider kept.
    auto direct = decryptWithVersion(*blob, data_key->span());
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->view(), "a secret value");
  }
  EXPECT_EQ(clouds_->aws->seen().kms_calls, 3);  // one encrypt, two decrypts
  EXPECT_EQ(clouds_->gcp->seen().kms_calls, 3);
}

TEST_F(ExternalKeyManagementTest, ExternalDefaultKeyOfItsOwnOrganisationEndsAtTheDepthLimit) {
  const uuid::UUID org = NewOrg();
  const uuid::UUID key = NewExternalKey(org, "aws", ToBytes("sealed inputs"));
  Exec(R"(UPDATE organizations SET "kmsDefaultKeyId" = @key, "kmsEncryptedDataKey" = 'dk'
          WHERE id = @org)",
       {{"key", key}, {"org", org}});
  const std::string project = NewProject(org);
  Exec(R"(UPDATE projects SET "kmsSecretManagerKeyId" = @key,
          "kmsSecretManagerEncryptedDataKey" = 'held' WHERE id = @id)",
       {{"key", key}, {"id", project}});
  auto pair = kms_->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_FALSE(pair.has_value());
  EXPECT_EQ(pair.error().Text(),
            "KMS: decrypting org data key: KMS: decrypting org data key: "
            "KMS: decrypting org data key: KMS: max recursion depth exceeded");
  EXPECT_EQ(clouds_->aws->seen().kms_calls, 0);
}

}  // namespace
}  // namespace kolvarine::kms::testing
