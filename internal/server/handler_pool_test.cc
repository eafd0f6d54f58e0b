#include "internal/server/handler_pool.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

namespace kolvarine::server {
namespace {

TEST(HandlerPoolTest, RefusesBeyondTheQueueAndStopWaitsForRunningTasks) {
  HandlerPool pool(1, 1);
  pool.Start();
  std::promise<void> started, release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};

  ASSERT_TRUE(pool.TrySubmit([&] {
    started.set_value();
    gate.wait();
    ++ran;
  }));
  started.get_future().wait();
  // The one worker is busy: one task may wait, the next is refused.
  auto dropped = std::make_shared<int>(0);
  ASSERT_TRUE(pool.TrySubmit([&, dropped] { ++ran; }));
  EXPECT_FALSE(pool.TrySubmit([&] { ++ran; }));

  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  pool.Stop();  // returns only once the running task has returned
  releaser.join();
  EXPECT_GE(ran.load(), 1);
  // Whatever was still queued was destroyed, not leaked.
  EXPECT_EQ(dropped.use_count(), 1);
  EXPECT_FALSE(pool.TrySubmit([] {}));
}

TEST(HandlerPoolTest, AnEscapingExceptionDoesNotEndTheWorker) {
  HandlerPool pool(1, 4);
  pool.Start();
  ASSERT_TRUE(pool.TrySubmit([] { throw std::runtime_error("boom"); }));
  std::promise<void> done;
  ASSERT_TRUE(pool.TrySubmit([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace kolvarine::server
