/*
 * Checks how application errors are built, chained, printed and found again. Builder functions
 * make an Error with a name, a status and a formatted message; an Err holds such an error or a
 * plain one and may wrap a cause. Text joins the chain from the outside in, while Is and As search
 * it.
 */
#include "internal/libs/errutil/error.h"

#include <gtest/gtest.h>

namespace kolvarine::errutil {
namespace {

TEST(ErrorTest, KindsSetNameStatusAndFormattedMessage) {
  struct Case {
    Error error;
    std::string name;
    int status;
  };
  const Case cases[] = {
      {BadRequest("bad {}", 1), "BadRequest", 400},
      {Unauthorized("bad {}", 1), "UnauthorizedError", 401},
      {Forbidden("bad {}", 1), "ForbiddenError", 403},
      {NotFound("bad {}", 1), "NotFound", 404},
      {InternalServer("bad {}", 1), "InternalServerError", 500},
      {DatabaseErr("bad {}", 1), "DatabaseError", 500},
  };
  // InternalServer and DatabaseErr share status 500, so only the name tells them apart. With no
  // cause set, Text is the bare message, without a trailing colon.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.name(), c.name);
    EXPECT_EQ(c.error.status(), c.status);
    EXPECT_EQ(c.error.message(), "bad 1");
    EXPECT_EQ(c.error.err(), nullptr);
    EXPECT_EQ(c.error.Text(), "bad 1");
  }
}

TEST(ErrorTest, BuildersChangeTheSameError) {
  Error e;
  e.WithName("StaleSession")
      .WithStatus(401)
      .WithMessage("Session expired")
      .WithDetails(boost::json::object{{"k", "v"}});
  EXPECT_EQ(e.name(), "StaleSession");
  EXPECT_EQ(e.status(), 401);
  EXPECT_EQ(e.message(), "Session expired");
  EXPECT_TRUE(e.details().is_object());
}

TEST(ErrorTest, CauseIsInTextAndReachable) {
  Err root = Errorf("connection refused");
  Err err = DatabaseErr("Failed to find project").WithErr(root);
  EXPECT_EQ(err.Text(), "Failed to find project: connection refused");
  // Is finds the cause itself in the chain, not merely an equal text.
  EXPECT_TRUE(err.Is(root));
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Text(), "connection refused");
}

TEST(ErrorTest, WithErrfFormatsAndKeepsTheWrappedCause) {
  Err root = Errorf("timeout");
  Err plain = InternalServer("x").WithErrf("step {} failed", 2);
  EXPECT_EQ(plain.Text(), "x: step 2 failed");

  // With an Err as first argument, the formatted text becomes a layer between the message and that
  // cause, so both show up in Text.
  Err wrapped = InternalServer("x").WithErrf(root, "step {}", 3);
  EXPECT_EQ(wrapped.Text(), "x: step 3: timeout");
  EXPECT_TRUE(wrapped.Is(root));
}

TEST(ErrorTest, FoundUnderWrappers) {
  Err err = Wrap(Wrap(NotFound("Project not found"), "lookup"), "handler");
  // As looks through both Wrap layers, so status and name survive added context.
  const Error* app = err.As<Error>();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->name(), "NotFound");
  EXPECT_EQ(app->status(), 404);
  EXPECT_EQ(err.Text(), "handler: lookup: Project not found");
  // A chain without an Error gives null, so callers must test the pointer first.
  EXPECT_EQ(Errorf("plain").As<Error>(), nullptr);
}

TEST(ErrorTest, TravelsThroughResult) {
  auto find = []() -> Result<int> { return Fail(Forbidden("no")); };
  Result<int> r = find();
  ASSERT_FALSE(r.has_value());
  ASSERT_NE(r.error().As<Error>(), nullptr);
  EXPECT_EQ(r.error().As<Error>()->status(), 403);
}

}  // namespace
}  // namespace kolvarine::errutil
