/*
 * Checks the key derivation on its own, then the locking itself against a real PostgreSQL database
 * made for each test. The database tests open several transactions from one pool, since a lock
 * conflict needs separate sessions. One shows mutual exclusion between two threads; the other
 * shows waiting, timeout and release within a single thread.
 */
#include "internal/database/pg/pglock/pglock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/database/pg/pgtest/fixture.h"

namespace kolvarine::pglock {
namespace {

using context::Context;

// The digest of "abc" starts with 0xba, which sets the top bit, so its key comes out negative.
TEST(LockKeyTest, FirstEightBytesOfSha256BigEndianSigned) {
  // SHA-256("abc") begins ba7816bf8f01cfea.
  EXPECT_EQ(LockKey("abc"), -5010229573455851542);
  // SHA-256("") begins e3b0c44298fc1c14.
  EXPECT_EQ(LockKey(""), static_cast<int64_t>(0xe3b0c44298fc1c14ULL));
  EXPECT_NE(LockKey("org-1"), LockKey("org-2"));
}

// pool_ belongs to the derived class, so it is destroyed before the base's db_ drops the database.
class PgLockTest : public pgtest::DatabaseTest {
 protected:
  void SetUp() override {
    pgtest::DatabaseTest::SetUp();
    // A failed assertion in the base SetUp returns from that function only, so this one still
    // runs, with db_ null.
    if (db_ == nullptr) return;
    pool_ = db_->NewPool();
  }
  Context ctx_ = Context::Background();
  std::unique_ptr<pg::Pool> pool_;
};

TEST_F(PgLockTest, TwoTransactionsOnOneNameSerialise) {
  std::mutex mu;
  std::vector<std::string> events;
  std::atomic<int> inside{0}, most{0};
  auto worker = [&](std::string who) {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.has_value()) << tx.error().Text();
    auto lock = AcquireBlockingLock(ctx_, *tx, "project-key:p1");
    ASSERT_TRUE(lock.has_value()) << lock.error().Text();
    int now = ++inside;
    most = std::max(most.load(), now);
    {
      std::lock_guard<std::mutex> g(mu);
      events.push_back(who + " in");
    }
    // Gives the other worker time to enter if the lock did not hold it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard<std::mutex> g(mu);
      events.push_back(who + " out");
    }
    // Counted down while the lock is still held; after Release the other worker may enter at once
    // and would count 2.
    --inside;
    ASSERT_TRUE(lock->Release(ctx_));
  };
  std::thread a(worker, "a"), b(worker, "b");
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].substr(2), "in");
  EXPECT_EQ(events[1].substr(2), "out");
  // Either worker may go first, so only the leading letters are compared: "a in" must be followed
  // by "a out".
  EXPECT_EQ(events[0][0], events[1][0]);
}

TEST_F(PgLockTest, RollbackReleasesAndOtherNamesDoNotWait) {
  auto first = pool_->Begin(ctx_);
  ASSERT_TRUE(first.has_value());
  auto held = AcquireBlockingLock(ctx_, *first, "name-a");
  ASSERT_TRUE(held.has_value()) << held.error().Text();

  // Another name is granted at once.
  auto other = pool_->Begin(ctx_);
  ASSERT_TRUE(other.has_value());
  auto [quick, cancel_quick] = context::WithTimeout(ctx_, std::chrono::seconds(5));
  // The five-second limit turns an unexpected wait into a failure instead of a hang.
  ASSERT_TRUE(AcquireBlockingLock(quick, *other, "name-b").has_value());
  ASSERT_TRUE(other->Rollback(ctx_));

  // The same name waits; a deadline ends the wait with the key in the error.
  auto waiter = pool_->Begin(ctx_);
  ASSERT_TRUE(waiter.has_value());
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(100));
  auto blocked = AcquireBlockingLock(ctx, *waiter, "name-a");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(
      blocked.error().Text(),
      fmt::format("acquiring advisory lock {}: context deadline exceeded", LockKey("name-a")));

  ASSERT_TRUE(held->Rollback(ctx_));
  auto again = pool_->Begin(ctx_);
  ASSERT_TRUE(again.has_value());
  auto [ctx2, cancel2] = context::WithTimeout(ctx_, std::chrono::seconds(5));
  auto granted = AcquireBlockingLock(ctx2, *again, "name-a");
  ASSERT_TRUE(granted.has_value()) << granted.error().Text();
  // The Lock points at the caller's transaction and does not hold one of its own.
  EXPECT_EQ(&granted->Tx(), &*again);
  ASSERT_TRUE(granted->Release(ctx_));
}

}  // namespace
}  // namespace kolvarine::pglock
