/*
 * Checks that identity lookups fail in the agreed way when there is no caller, and that values
 * stored under different keys do not show up in each other's lookups.
 */
#include "internal/libs/identity/identity.h"

#include <gtest/gtest.h>

#include "internal/libs/errutil/error.h"

namespace kolvarine::identity {
namespace {

TEST(IdentityTest, AContextWithoutIdentityIsUnauthenticated) {
  // The first context never had an identity and the second was given a null one; both must produce
  // the same 401.
  for (const auto& ctx :
       {context::Context::Background(), WithIdentity(context::Context::Background(), nullptr)}) {
    auto got = IdentityFromContext(ctx);
    ASSERT_FALSE(got.has_value());
    const auto* e = got.error().As<errutil::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name(), "UnauthorizedError");
    EXPECT_EQ(e->status(), 401);
    EXPECT_EQ(e->message(), "Authentication required");
  }
}

TEST(IdentityTest, ValuesComeBackFromTheirOwnKeysOnly) {
  auto who = std::make_shared<Identity>();
  who->Actor = kActorService;
  auto assumed = std::make_shared<AssumedPrivilegeDetails>();
  assumed->ProjectID = "p-1";
  auto info = std::make_shared<HTTPInfo>();
  info->IPAddress = "10.0.0.1";
  auto ctx = WithHTTPInfo(context::Context::Background(), info);
  // Request details alone must not satisfy the other two lookups.
  EXPECT_FALSE(IdentityFromContext(ctx).has_value());
  EXPECT_EQ(AssumedPrivilegeFromContext(ctx), nullptr);

  ctx = WithAssumedPrivilege(WithIdentity(ctx, who), assumed);
  auto got = IdentityFromContext(ctx);
  ASSERT_TRUE(got.has_value());
  // Comparing addresses shows that the very object stored comes back, not an equal copy.
  EXPECT_EQ(got->get(), who.get());
  EXPECT_EQ(AssumedPrivilegeFromContext(ctx).get(), assumed.get());
  // A value of the public type stored under the type itself is not the identity.
  EXPECT_FALSE(IdentityFromContext(context::Context::Background().WithValue<Identity>(
                                       std::shared_ptr<const Identity>(who)))
                   .has_value());
}

}  // namespace
}  // namespace kolvarine::identity
