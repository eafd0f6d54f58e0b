/*
 * Runs LoadFolders against the fixture's database and reads the results back through FolderLookup.
 * The tests cover a whole project, a list of environments, and a closed database. SetUp builds a
 * new service for each test on the fixture's connection, so closing that connection in one test is
 * enough to make its load fail.
 */
#include "internal/services/secretmanager/secretfolder/service.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secretfolder {
namespace {

using namespace smtest;

class LoadFoldersTest : public FixtureTest {
 protected:
  void SetUp() override {
    FixtureTest::SetUp();
    // Without a database there is nothing to build on, and service_ stays null.
    if (db_ == nullptr) return;
    service_ = NewService(ctx_, logger_, {.DB = db_.get()});
  }
  // Lists the paths of an environment's tree from the root down. A missing tree gives an empty
  // list, so the comparison in the test fails instead of the helper.
  std::vector<std::string> Paths(const FolderLookup& lookup, const uuid::UUID& env) {
    std::vector<std::string> out;
    auto tree = lookup.GetSubTree(env, "/");
    if (tree) {
      for (const FolderNode& node : *tree) out.push_back(node.GetPath());
    }
    return out;
  }
  const context::Context ctx_ = context::Context::Background();
  std::unique_ptr<Service> service_;
};

TEST_F(LoadFoldersTest, TheProjectsLiveEnvironments) {
  auto lookup = service_->LoadFolders(ctx_, "proj-one", {});
  ASSERT_TRUE(lookup.has_value()) << lookup.error().Text();
  // Seven folders in dev and two in prod, as listed below.
  EXPECT_EQ(lookup->size(), 9u);
  EXPECT_EQ(
      Paths(*lookup, kDev),
      (std::vector<std::string>{"/", "/__reserve_replication_c0000000-0000-4000-8000-000000000001",
                                "/app", "/app/api", "/loop-a", "/loop-b", "/shared"}));
  EXPECT_EQ(Paths(*lookup, kProd), (std::vector<std::string>{"/", "/app"}));
  // The path is given without its leading slash and with a trailing one, and still finds /app/api.
  EXPECT_EQ(lookup->GetByPath(kDev, "app/api/")->ID, kDevAppApi);
  EXPECT_EQ(lookup->GetPathByID(kDevAppApi), "/app/api");
  EXPECT_EQ(lookup->GetEnvIDBySlug("prod"), kProd);
  EXPECT_EQ(lookup->GetEnvSlug(kDev), "dev");
  // The environment marked for deletion, and another project's folders, are absent.
  EXPECT_FALSE(lookup->HasEnv(kOld));
  EXPECT_EQ(lookup->GetEnvSlug(kOld), std::nullopt);
  EXPECT_EQ(lookup->GetEnvIDBySlug("old"), std::nullopt);
  EXPECT_FALSE(lookup->GetByID(kOldStale).has_value());
  EXPECT_FALSE(lookup->HasEnv(kTwoDev));
  EXPECT_FALSE(lookup->GetByID(kTwoDevApp).has_value());
}

TEST_F(LoadFoldersTest, OnlyTheListedEnvironments) {
  auto prod = service_->LoadFolders(ctx_, "proj-one", {kProd});
  ASSERT_TRUE(prod.has_value()) << prod.error().Text();
  EXPECT_EQ(prod->size(), 2u);
  EXPECT_FALSE(prod->HasEnv(kDev));
  EXPECT_TRUE(prod->HasEnv(kProd));

  // Another project's environment gives nothing, as does a project without folders.
  auto foreign = service_->LoadFolders(ctx_, "proj-one", {kTwoDev});
  // The project condition applies together with the id list, so a foreign id is an empty success
  // and not an error.
  ASSERT_TRUE(foreign.has_value()) << foreign.error().Text();
  EXPECT_EQ(foreign->size(), 0u);
  auto none = service_->LoadFolders(ctx_, "proj-three", {});
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_EQ(none->size(), 0u);
}

TEST_F(LoadFoldersTest, AFailureIsADatabaseError) {
  db_->Close();
  auto lookup = service_->LoadFolders(ctx_, "proj-one", {});
  ASSERT_FALSE(lookup.has_value());
  const auto* app = lookup.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "DatabaseError");
  EXPECT_EQ(app->status(), 500);
  EXPECT_EQ(app->message(), "Failed to get folders");
  ASSERT_NE(app->err(), nullptr);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // cause's own text open.
  EXPECT_EQ(app->err()->Text().rfind("LoadFolders(projectId=proj-one): ", 0), 0u)
      << app->err()->Text();
}

}  // namespace
}  // namespace kolvarine::secretfolder
