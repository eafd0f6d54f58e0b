// Key management started on the HSM, against PostgreSQL and SoftHSM2: a fresh
// database gets a root key wrapped by the token, a restart unwraps it again,
// and project data keys below it encrypt and decrypt across the restart.

#include <gtest/gtest.h>

#include "internal/ee/services/hsm/hsm_testing.h"
#include "internal/services/kms/kms_testing.h"

namespace kolvarine::hsm::testing {
namespace {

class HsmKmsTest : public kms::testing::KmsDbTest {
 protected:
  void SetUp() override {
    KmsDbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    softhsm_.Prepare();
  }

  SoftHsmToken softhsm_;
};

TEST_F(HsmKmsTest, FreshDatabaseWritesAnHsmRootRowAndARestartReadsIt) {
  const std::string project = NewProject(NewOrg());
  cipher::Bytes stored_blob;
  cipher::SecretBytes root;
  cipher::Bytes secret;
  {
    std::shared_ptr<Service> hsm = softhsm_.StartedHsm();
    ASSERT_NE(hsm, nullptr);
    auto kms = NewKms({std::string(kms::testing::kEncryptionKey), "", false}, hsm);
    auto started = kms->Start(ctx_, /*hsm_present=*/true);
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    root = kms::ServiceTestPeer::RootKey(*kms);
    ASSERT_EQ(root.size(), 32u);

    auto row = db_->Primary().QueryRow(
        ctx_, R"(SELECT "encryptedRootKey", "encryptionStrategy" FROM kms_root_config)");
    ASSERT_TRUE(row.has_value()) << row.error().Text();
    EXPECT_EQ(*row->Get<std::string>("encryptionStrategy"), "HSM");
    stored_blob = *row->Get<cipher::Bytes>("encryptedRootKey");
    ASSERT_EQ(stored_blob.size(), 96u);
    auto unwrapped = hsm->Decrypt(stored_blob);
    ASSERT_TRUE(unwrapped.has_value()) << unwrapped.error().Text();
    EXPECT_EQ(*unwrapped, root);

    // A project data key made under that root key.
    auto pair = kms->CreateCipherPairWithProjectDataKey(ctx_, project);
    ASSERT_TRUE(pair.has_value()) << pair.error().Text();
    auto encrypted = pair->Encrypt(ToBytes("a secret value"));
    ASSERT_TRUE(encrypted.has_value());
    secret = *encrypted;
    kms->Close();
    ASSERT_TRUE(hsm->Close().has_value());
  }

  // The restart: a new HSM service and key management read the same row.
  std::shared_ptr<Service> hsm = softhsm_.StartedHsm();
  ASSERT_NE(hsm, nullptr);
  auto other_db = NewDB(*test_db_);
  auto kms =
      NewKms({std::string(kms::testing::kEncryptionKey), "", false}, hsm, nullptr, other_db.get());
  auto started = kms->Start(ctx_, /*hsm_present=*/true);
  ASSERT_TRUE(started.has_value()) << started.error().Text();
  EXPECT_EQ(kms::ServiceTestPeer::RootKey(*kms), root);
  EXPECT_EQ(Count("SELECT count(*) AS n FROM kms_root_config"), 1);
  auto pair = kms->CreateCipherPairWithProjectDataKey(ctx_, project);
  ASSERT_TRUE(pair.has_value()) << pair.error().Text();
  auto opened = pair->Decrypt(secret);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  EXPECT_EQ(opened->view(), "a secret value");
  kms->Close();
}

}  // namespace
}  // namespace kolvarine::hsm::testing
