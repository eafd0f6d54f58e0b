/*
 * Covers the two things a context carries: values, looked up by key type with the newest first,
 * and the done signal, set by a cancel or a deadline. The deadline and thread tests really wait,
 * so they also show that a blocked waiter wakes.
 */
#include "internal/libs/context/context.h"

#include <thread>

#include <gtest/gtest.h>

namespace kolvarine::context {
namespace {

struct Tag {
  int n;
};

TEST(ContextTest, ValuesShadowAndNeverChangeTheParent) {
  Context root = Context::Background();
  Context a = root.WithValue<Tag>(std::make_shared<const Tag>(Tag{1}));
  Context b = a.WithValue<Tag>(std::make_shared<const Tag>(Tag{2}));
  EXPECT_EQ(root.Value<Tag>(), nullptr);
  EXPECT_EQ(a.Value<Tag>()->n, 1);
  EXPECT_EQ(b.Value<Tag>()->n, 2);
}

TEST(ContextTest, AKeyTypeSeparatesValuesOfOneType) {
  // Value<Tag>() looks under Tag itself, so a Tag stored under this key stays hidden from it.
  struct PrivateKey {};
  Context c =
      Context::Background().WithValueAt<PrivateKey, Tag>(std::make_shared<const Tag>(Tag{7}));
  EXPECT_EQ(c.Value<Tag>(), nullptr);
  ASSERT_NE((c.ValueAt<PrivateKey, Tag>()), nullptr);
  EXPECT_EQ((c.ValueAt<PrivateKey, Tag>()->n), 7);
}

// A value the context holds itself is found like a shared one, shadows and is
// shadowed alike, and a share taken of it outlives every context that held it.
TEST(ContextTest, HeldValuesAreFoundAndSharedLikeSharedOnes) {
  struct HeldKey {};
  std::shared_ptr<const Tag> kept;
  {
    Context a = Context::Background().WithHeldValueAt<HeldKey>(Tag{1});
    Context b = a.WithValueAt<HeldKey, Tag>(std::make_shared<const Tag>(Tag{2}));
    Context c = b.WithHeldValueAt<HeldKey>(Tag{3});
    EXPECT_EQ((a.FindAt<HeldKey, Tag>()->n), 1);
    EXPECT_EQ((b.FindAt<HeldKey, Tag>()->n), 2);
    EXPECT_EQ((c.FindAt<HeldKey, Tag>()->n), 3);
    EXPECT_EQ((b.ValueAt<HeldKey, Tag>()->n), 2);
    EXPECT_EQ(c.Value<Tag>(), nullptr);
    EXPECT_EQ((Context::Background().FindAt<HeldKey, Tag>()), nullptr);
    // The pointer shares the node that contains the value, so the node outlives the scope.
    kept = c.ValueAt<HeldKey, Tag>();
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->n, 3);
}

TEST(ContextTest, CancelReachesChildrenButNotParent) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  // The context in between adds only a value and shares its parent's cancel state, so the child
  // registers with the parent all the same.
  auto [child, cancel_child] =
      WithCancel(parent.WithValue<Tag>(std::make_shared<const Tag>(Tag{})));
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());

  // A fresh child is needed, since the first is already cancelled.
  auto [child2, unused] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(child2.Done());
  EXPECT_EQ(child2.ErrText(), "context canceled");
  EXPECT_EQ(child2.Reason(), DoneReason::kCanceled);
}

TEST(ContextTest, DeadlineExpiresAndWakesWaiters) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  EXPECT_FALSE(ctx.Done());
  // Nobody calls cancel here, so only the deadline can end the wait.
  ctx.Wait();
  EXPECT_EQ(ctx.ErrText(), "context deadline exceeded");
  // A child asking for a later deadline keeps its parent's.
  auto [child, cancel_child] = WithTimeout(ctx, std::chrono::hours(1));
  // The parent's deadline has passed, so the child is done from the start, although it asked for
  // an hour.
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
}

TEST(ContextTest, CancelFromAnotherThreadWakesWait) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread has its own copy of the canceler. It may run before or after Wait() begins; both
  // work, because the reason is checked before sleeping.
  std::thread t([c = cancel] { c(); });
  ctx.Wait();
  t.join();
  EXPECT_TRUE(ctx.Done());
  // A root context can only time out, which gives false.
  EXPECT_FALSE(Context::Background().WaitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace kolvarine::context
