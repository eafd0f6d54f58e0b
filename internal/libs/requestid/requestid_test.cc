#include "internal/libs/requestid/requestid.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace kolvarine::requestid {
namespace {

TEST(RequestIDTest, NewIdsHaveTheDocumentedShape) {
  EXPECT_TRUE(RE2::FullMatch(New(), "req-[a-z2-7]{14}"));
  EXPECT_TRUE(RE2::FullMatch(New("eu-"), "req-eu-[a-z2-7]{14}"));
  EXPECT_NE(New(), New());
}

TEST(RequestIDTest, CarriedByContext) {
  auto ctx = context::Context::Background();
  EXPECT_EQ(FromContext(ctx), "");
  EXPECT_EQ(FromContext(WithRequestID(ctx, "req-abc")), "req-abc");
}

}  // namespace
}  // namespace kolvarine::requestid
