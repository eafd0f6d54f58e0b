#include "internal/services/secretmanager/smtest/fixture.h"

#include <fstream>
#include <sstream>

#include "cmd/kolvarine-seed/seed.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::smtest {
namespace {

// 32 characters: taken byte for byte outside FIPS mode.
constexpr std::string_view kEncryptionKey = "0123456789abcdef0123456789abcdef";

std::string ReadFixture(const std::string& name) {
  std::ifstream in(FixtureDir() + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string FixtureDir() { return std::string(KOLVARINE_SOURCE_DIR) + "/testdata/secretmanager"; }

FixtureTest::FixtureTest()
    : logger_(std::make_shared<logutil::JSONHandler>(std::make_shared<logutil::MemoryWriter>(),
                                                     logutil::Level::kInfo)) {}

void FixtureTest::SetUp() {
  KV_REQUIRE_ENV(admin, "KV_TEST_PG_URL");
  auto created = pgtest::TestDatabase::Create(admin, /*load_schema=*/true);
  ASSERT_TRUE(created.has_value()) << created.error().Text();
  test_db_ = std::move(*created);
  const std::string fixture = ReadFixture("fixture.sql");
  ASSERT_FALSE(fixture.empty()) << "no fixture.sql in " << FixtureDir();
  auto loaded = test_db_->Exec(fixture);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  db_ = test_db_->NewDB();
}

void FixtureTest::TearDown() {
  if (db_) db_->Close();
  db_.reset();
  test_db_.reset();
}

void SecretsTest::SetUp() {
  FixtureTest::SetUp();
  if (db_ == nullptr || HasFatalFailure()) return;
  kms::Deps deps;
  deps.db = db_.get();
  deps.config.ENCRYPTION_KEY = std::string(kEncryptionKey);
  auto service = kms::NewService(context::Context::Background(), logger_, std::move(deps));
  ASSERT_TRUE(service.has_value()) << service.error().Text();
  kms_ = std::move(*service);
  auto started = kms_->Start(context::Context::Background(), /*hsm_present=*/false);
  ASSERT_TRUE(started.has_value()) << started.error().Text();

  auto file = seed::ParseSeedFile(ReadFixture("secrets.json"));
  ASSERT_TRUE(file.has_value()) << file.error().Text();
  auto written = seed::WriteSecrets(context::Context::Background(), logger_, *db_, *kms_, *file);
  ASSERT_TRUE(written.has_value()) << written.error().Text();
  ASSERT_EQ(written->Written, static_cast<int>(file->Secrets.size()));
  auto reminders = test_db_->Exec(ReadFixture("after-secrets.sql"));
  ASSERT_TRUE(reminders.has_value()) << reminders.error().Text();
}

void SecretsTest::TearDown() {
  if (kms_) kms_->Close();
  kms_.reset();
  FixtureTest::TearDown();
}

}  // namespace kolvarine::smtest
