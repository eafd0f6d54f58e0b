/*
 * Checks the shape of ids from New and how a context carries them, read back both as a copy
 * through FromContext and in place through View.
 */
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
  // Ids of every length, short ones held inline and long ones apart.
  for (size_t size : {0, 7, 47, 48, 49, 200}) {
    std::string id(size, 'i');
    // A different last character shows an id that was cut or overwritten at its end; back() may
    // not be called on an empty string.
    if (size > 0) id.back() = 'z';
    EXPECT_EQ(FromContext(WithRequestID(ctx, id)), id) << size;
  }
  // The inner context wins over the one it was derived from.
  auto shadowed = WithRequestID(WithRequestID(ctx, "req-outer"), "req-inner");
  EXPECT_EQ(View(shadowed), "req-inner");
}

TEST(RequestIDTest, AFreshIdMadeInTheContextHasTheShapeOfNew) {
  auto ctx = context::Context::Background();
  // The temporary context lives until the end of the full expression, so the view stays valid
  // during the match.
  EXPECT_TRUE(RE2::FullMatch(View(WithNewRequestID(ctx)), "req-[a-z2-7]{14}"));
  EXPECT_TRUE(RE2::FullMatch(View(WithNewRequestID(ctx, "us-")), "req-us-[a-z2-7]{14}"));
  std::string long_prefix(60, 'p');
  EXPECT_TRUE(RE2::FullMatch(View(WithNewRequestID(ctx, long_prefix)),
                             "req-" + long_prefix + "[a-z2-7]{14}"));
  EXPECT_NE(View(WithNewRequestID(ctx)), View(WithNewRequestID(ctx)));
}

}  // namespace
}  // namespace kolvarine::requestid
