// The routes behind authentication, with a user of the test database.

#include <gtest/gtest.h>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/server/api/routes_fixture.h"
#include "internal/services/auth/authtest/authtest.h"
#include "internal/testutil/testenv.h"

namespace kolvarine::api {
namespace {

// Gives each test a database of its own with one organization and one user in it, and a bearer
// token for that user.
class AuthenticatedRoutesTest : public RoutesTest {
 protected:
  void SetUp() override {
    KV_REQUIRE_ENV(pg, "KV_TEST_PG_URL");
    auto db = pgtest::TestDatabase::Create(pg, /*load_schema=*/true);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    test_db_ = std::move(*db);
    db_ = test_db_->NewDB();
    auto org = authtest::AddOrganization(db_->Primary(), "Acme");
    ASSERT_TRUE(org) << org.error().Text();
    auto user = authtest::AddUser(db_->Primary(), org->id);
    ASSERT_TRUE(user) << user.error().Text();
    // The same random secret signs the token and goes to the authenticator; with two different
    // ones the requests below would be refused before reaching a handler.
    const std::string secret = authtest::RandomHex(32);
    bearer_ = "Bearer " + authtest::Sign(authtest::UserClaims(*user, org->id), secret);
    services_ = ServicesWithAuthenticator(logger_, db_.get(), secret);
    Register(*services_);
  }

  // Members are destroyed in reverse order: the services go first, then the db_ they point to, and
  // last test_db_, which db_ was made from.
  std::unique_ptr<pgtest::TestDatabase> test_db_;
  std::unique_ptr<pg::DB> db_;
  std::shared_ptr<Services> services_;
  std::string bearer_;
};

TEST_F(AuthenticatedRoutesTest, CreateAnswers) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"name":"a<b","orgId":"o-1","x":1})", 201,
       R"({"id":"generated-id","name":"a\u003cb","orgId":"o-1"})"},
      {"", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"request body is empty"})"},
      {R"({"name":"n","orgId":7})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"invalid type for field \"orgId\": expected string, got number"})"},
      {R"({"orgId":"o"})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required"})"},
      {R"({"name":"","orgId":"o"})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required"})"},
      {R"({})", 400,
       R"({"reqId":"req-1","statusCode":400,"error":"BadRequestError",)"
       R"("message":"name is required\norgId is required"})"},
  };
  for (const auto& c : cases) {
    auto w = Do("POST", "/api/v1/platform/projects", c.body, bearer_);
    EXPECT_EQ(w.status(), c.status) << c.body;
    EXPECT_EQ(w.header().Get("Content-Type"), "application/json") << c.body;
    // The answers are listed without the newline that ends each body, so it is added here.
    EXPECT_EQ(w.body(), c.answer + "\n") << c.body;
  }
  // The body is cut off after its 8 characters, {"name": being 1 brace, 6 for the quoted key and 1
  // colon, so the error sits at position 8, the end of the input. The text after the position is
  // left unmatched.
  auto malformed = Do("POST", "/api/v1/platform/projects", "{\"name\":", bearer_);
  EXPECT_EQ(malformed.status(), 400);
  EXPECT_NE(malformed.body().find(R"("message":"malformed JSON at position 8: )"),
            std::string::npos)
      << malformed.body();
}

// A count of one also proves that the handler was not reached, since it would have added its
// "creating project" line. The product field shows that the platform error handler wrote the line;
// refusals by the authenticator go to the base logger and lack it.
TEST_F(AuthenticatedRoutesTest, ClientErrorsLogOnceAtWarn) {
  Do("POST", "/api/v1/platform/projects", "{}", bearer_);
  auto lines = out_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(R"("level":"WARN","msg":"client error","product":"platform",)"
                          R"("reqId":"req-1","status":400,)"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace kolvarine::api
