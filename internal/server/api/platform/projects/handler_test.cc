/*
 * Calls the projects handler directly, with no router or HTTP adapter in between, and checks its
 * answers and the log lines it writes into memory.
 */
#include "internal/server/api/platform/projects/handler.h"

#include <gtest/gtest.h>

#include "internal/libs/logutil/json_handler.h"

namespace kolvarine::projects {
namespace {

TEST(HandlerTest, AnswersAndLogLines) {
  auto out = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger group(std::make_shared<logutil::JSONHandler>(out, logutil::Level::kInfo));
  // The group logger binds product before NewHandler binds handler, which fixes the field order
  // matched below. The null Permission is enough because neither operation reads it.
  auto handler = NewHandler({group.With({{"product", "platform"}}), nullptr});
  auto ctx = context::Context::Background();

  auto health = handler->GetProjectsHealth(ctx);
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->body->message, "projects service is healthy");
  // 0 is what NewGetProjectsHealthResponseData puts in the status; the route tests see 200 for the
  // same answer.
  EXPECT_EQ(health->status, 0);

  auto created = handler->CreateProject(ctx, {{"my project", "org-1"}, nullptr});
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(created->status, 0);
  EXPECT_EQ(created->body->id, "generated-id");
  EXPECT_EQ(created->body->name, "my project");
  EXPECT_EQ(created->body->orgId, "org-1");

  auto lines = out->Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The closing brace in the pattern means that no field may follow handler.
  EXPECT_NE(lines[0].find(R"("msg":"health check","product":"platform","handler":"projects"})"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(R"("msg":"creating project","product":"platform",)"
                          R"("handler":"projects","name":"my project"})"),
            std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace kolvarine::projects
