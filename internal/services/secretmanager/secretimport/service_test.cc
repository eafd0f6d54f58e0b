#include "internal/services/secretmanager/secretimport/service.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/secretfolder/service.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secretimport {
namespace {

using namespace smtest;

class LoadProjectImportsTest : public FixtureTest {
 protected:
  void SetUp() override {
    FixtureTest::SetUp();
    if (db_ == nullptr) return;
    service_ = NewService(ctx_, logger_, {.DB = db_.get()});
    auto folders =
        secretfolder::Service(logger_, {.DB = db_.get()}).LoadFolders(ctx_, "proj-one", {});
    ASSERT_TRUE(folders.has_value()) << folders.error().Text();
    folders_ = std::move(*folders);
  }
  FolderResolver Resolver() const {
    return [this](const uuid::UUID& env, std::string_view path) -> std::optional<uuid::UUID> {
      auto node = folders_.GetByPath(env, path);
      if (!node) return std::nullopt;
      return node->ID;
    };
  }
  struct Step {
    uuid::UUID folder, import_id;
    int depth;
    uuid::UUID env;
    std::string path;
    bool operator==(const Step&) const = default;
  };
  std::vector<Step> Chain(const ImportLookup& lookup, const uuid::UUID& start) const {
    std::vector<Step> out;
    for (const ResolvedImport& r : lookup.ResolveChain(start, Resolver())) {
      out.push_back({r.FolderID, lookup.ID(r.ImportIdx), r.Depth, r.EnvID, r.Path});
    }
    return out;
  }

  const context::Context ctx_ = context::Context::Background();
  std::unique_ptr<Service> service_;
  secretfolder::FolderLookup folders_;
};

TEST_F(LoadProjectImportsTest, ImportsOfLiveFoldersAndTheirChains) {
  auto lookup = service_->LoadProjectImports(ctx_, "proj-one");
  ASSERT_TRUE(lookup.has_value()) << lookup.error().Text();
  // c..11 is held in the environment marked for deletion, c..12 by another project.
  ASSERT_EQ(lookup->Len(), 10);
  EXPECT_FALSE(lookup->IndexByID(ImportId(11)).has_value());
  EXPECT_FALSE(lookup->IndexByID(ImportId(12)).has_value());
  // Imports pointing into that environment are kept.
  ASSERT_TRUE(lookup->IndexByID(ImportId(5)).has_value());
  EXPECT_EQ(lookup->TargetEnvID(*lookup->IndexByID(ImportId(5))), kOld);

  auto [start, end] = lookup->ImportsOfFolder(kDevApp);
  ASSERT_EQ(end - start, 5);
  for (int32_t i = start; i < end; ++i) EXPECT_EQ(lookup->ID(i), ImportId(i - start + 1));
  int32_t reserved = *lookup->IndexByID(ImportId(7));
  EXPECT_TRUE(lookup->IsReserved(reserved));
  EXPECT_TRUE(lookup->IsReplication(*lookup->IndexByID(ImportId(8))));
  EXPECT_FALSE(lookup->IsReplication(*lookup->IndexByID(ImportId(2))));  // NULL flags
  EXPECT_EQ(lookup->ResolveReserved(reserved),
            (std::pair<uuid::UUID, std::string_view>{kProd, "/app"}));
  auto shared = lookup->ImportersOf(kDev, "/shared");
  EXPECT_EQ(
      std::vector<int32_t>(shared.begin(), shared.end()),
      (std::vector<int32_t>{*lookup->IndexByID(ImportId(2)), *lookup->IndexByID(ImportId(8))}));

  // dev:/app: prod:/app, then dev:/shared followed at once by its import back into
  // dev:/app (whose own imports are all reached already); /missing, the other
  // project's folder and the folder marked for deletion resolve to nothing.
  EXPECT_EQ(Chain(*lookup, kDevApp),
            (std::vector<Step>{{kProdApp, ImportId(1), 0, kProd, "/app"},
                               {kDevShared, ImportId(2), 0, kDev, "/shared"},
                               {kDevApp, ImportId(6), 1, kDev, "/app"}}));
  // dev:/loop-a: the reserved import contributes its own folder, reported as the
  // import it names; the replication import adds nothing; the circle with loop-b ends.
  EXPECT_EQ(Chain(*lookup, kDevLoopA),
            (std::vector<Step>{{kDevReserved, ImportId(7), 0, kProd, "/app"},
                               {kDevLoopB, ImportId(9), 0, kDev, "/loop-b"},
                               {kDevLoopA, ImportId(10), 1, kDev, "/loop-a"}}));
  EXPECT_TRUE(Chain(*lookup, kDevRoot).empty());
}

TEST_F(LoadProjectImportsTest, AFailureIsADatabaseError) {
  auto none = service_->LoadProjectImports(ctx_, "proj-three");
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_EQ(none->Len(), 0);

  db_->Close();
  auto lookup = service_->LoadProjectImports(ctx_, "proj-one");
  ASSERT_FALSE(lookup.has_value());
  const auto* app = lookup.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "DatabaseError");
  EXPECT_EQ(app->message(), "Failed to get imports for project");
  ASSERT_NE(app->err(), nullptr);
  EXPECT_EQ(app->err()->Text().rfind("LoadProjectImports(projectId=proj-one): ", 0), 0u)
      << app->err()->Text();
}

}  // namespace
}  // namespace kolvarine::secretimport
