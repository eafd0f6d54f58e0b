/*
 * Exercises the project service against the database of the shared fixture, whose rows supply the
 * project ids, slugs and organisations expected here. One test covers the two look-ups, one covers
 * the choice between id and slug, and the last closes the database to see how failures are
 * reported. Each test gets its own service from SetUp.
 */
#include "internal/services/project/project.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"
#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::project {
namespace {

using smtest::kOrgOne;
using smtest::kOrgTwo;

class ProjectServiceTest : public smtest::FixtureTest {
 protected:
  void SetUp() override {
    smtest::FixtureTest::SetUp();
    // Without a database from the base fixture there is nothing to build the service on, and
    // service_ stays null.
    if (db_ == nullptr) return;
    service_ = NewService(ctx_, logger_, {.DB = db_.get()});
  }
  const context::Context ctx_ = context::Context::Background();
  std::unique_ptr<Service> service_;
};

TEST_F(ProjectServiceTest, GetByIDAndBySlug) {
  auto one = service_->GetByID(ctx_, "proj-one");
  ASSERT_TRUE(one.has_value()) << one.error().Text();
  ASSERT_TRUE(one->has_value());
  EXPECT_EQ((*one)->ID, "proj-one");
  EXPECT_EQ((*one)->Name, "Project One");
  EXPECT_EQ((*one)->Slug, "one");
  EXPECT_EQ((*one)->OrgID, kOrgOne);
  EXPECT_EQ((*one)->Type, "secret-manager");

  // A row whose type is not set must read as the empty text, not as a failure.
  auto untyped = service_->GetByID(ctx_, "proj-two");
  ASSERT_TRUE(untyped.has_value() && untyped->has_value());
  EXPECT_EQ((*untyped)->Type, "");

  // An unknown id is a success without a project, so the outer result has a value and the inner
  // optional has none.
  auto unknown = service_->GetByID(ctx_, "proj-none");
  ASSERT_TRUE(unknown.has_value()) << unknown.error().Text();
  EXPECT_FALSE(unknown->has_value());

  struct Case {
    uuid::UUID org;
    std::string slug;
    std::optional<std::string> want;
  };
  // The slug "one" exists in both organisations and must lead to a different project in each,
  // which shows that the organisation takes part in the match.
  const Case cases[] = {
      {kOrgOne, "one", "proj-one"},     {kOrgTwo, "one", "proj-two"},
      {kOrgTwo, "three", std::nullopt},  // only in the other organisation
      {kOrgOne, "One", std::nullopt},    // case-sensitive
      {kOrgOne, "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = service_->GetBySlug(ctx_, c.org, c.slug);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // The project is reduced to its optional id, so that found and not found are compared in one
    // expression.
    EXPECT_EQ(got->has_value() ? std::optional<std::string>((*got)->ID) : std::nullopt, c.want)
        << c.slug;
  }
}

TEST_F(ProjectServiceTest, ResolveProjectID) {
  struct Case {
    std::string name;
    std::optional<std::string> id, slug;
    uuid::UUID org;
    std::string want_id;  // or the error's name, status and message
    std::string want_error;
    int want_status;
  };
  // The first case uses an id that matches no project and still expects it back, which proves that
  // no look-up takes place. The last two show that absent and empty inputs get the same answer.
  const Case cases[] = {
      {"an id wins and is not read", "no-such-project", "one", kOrgOne, "no-such-project", "", 0},
      {"an empty id falls back to the slug", "", "three", kOrgOne, "proj-three", "", 0},
      {"a slug alone", std::nullopt, "one", kOrgTwo, "proj-two", "", 0},
      {"a slug of another organisation", std::nullopt, "three", kOrgTwo, "",
       "NotFound: Project not found", 404},
      {"neither", std::nullopt, std::nullopt, kOrgOne, "",
       "BadRequest: Either workspaceId or workspaceSlug is required", 400},
      {"both empty", "", "", kOrgOne, "",
       "BadRequest: Either workspaceId or workspaceSlug is required", 400},
  };
  for (const Case& c : cases) {
    auto got = service_->ResolveProjectID(ctx_, c.org, c.id, c.slug);
    // An empty want_error marks a case that should succeed; the error checks after the continue
    // are for the others.
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want_id) << c.name;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.name;
    const auto* app = got.error().As<errutil::Error>();
    ASSERT_NE(app, nullptr) << c.name;
    EXPECT_EQ(app->name() + ": " + app->message(), c.want_error) << c.name;
    EXPECT_EQ(app->status(), c.want_status) << c.name;
  }
}

TEST_F(ProjectServiceTest, AFailedSlugLookUpIsADatabaseError) {
  // Closing first makes every later query fail, so the success just below can only come from a
  // path that does not query.
  db_->Close();
  auto by_id = service_->ResolveProjectID(ctx_, kOrgOne, "proj-one", std::nullopt);
  ASSERT_TRUE(by_id.has_value()) << "an id needs no database";

  auto got = service_->ResolveProjectID(ctx_, kOrgOne, std::nullopt, "one");
  ASSERT_FALSE(got.has_value());
  const auto* app = got.error().As<errutil::Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "DatabaseError");
  EXPECT_EQ(app->status(), 500);
  EXPECT_EQ(app->message(), "Failed to resolve project");
  ASSERT_NE(app->err(), nullptr);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the driver's own wording open.
  EXPECT_EQ(app->err()->Text().rfind("ResolveProjectID(slug=one): ", 0), 0u) << app->err()->Text();

  // GetByID also fails now, which confirms that the closed database really breaks look-ups.
  auto direct = service_->GetByID(ctx_, "proj-one");
  EXPECT_FALSE(direct.has_value());
}

}  // namespace
}  // namespace kolvarine::project
