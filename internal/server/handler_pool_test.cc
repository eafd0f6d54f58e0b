#include "internal/server/handler_pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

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

// Tasks come from several threads in bursts and pauses, so that they meet
// workers running, spinning (when they do), falling asleep and asleep: none is
// left behind.
class EveryTaskRunsTest : public testing::TestWithParam<int> {};

TEST_P(EveryTaskRunsTest, HoweverItMeetsTheWorkers) {
  HandlerPool pool(4, 1 << 16, std::chrono::microseconds(GetParam()));
  pool.Start();
  constexpr int kSubmitters = 4, kBursts = 50, kBurst = 20;
  std::atomic<int> ran{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&, t] {
      for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kBurst; ++i) ASSERT_TRUE(pool.TrySubmit([&] { ++ran; }));
        // Pauses around a spin's length, some shorter and some longer.
        std::this_thread::sleep_for(std::chrono::microseconds((b * 7 + t * 13) % 60));
      }
    });
  }
  for (auto& s : submitters) s.join();
  constexpr int kAll = kSubmitters * kBursts * kBurst;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       ran.load() < kAll && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ran.load(), kAll);

  // One task at a time, each after every worker has gone to sleep.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::promise<void> done;
    ASSERT_TRUE(pool.TrySubmit([&] { done.set_value(); }));
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "task " << i;
  }
  pool.Stop();
}

INSTANTIATE_TEST_SUITE_P(SpinMicroseconds, EveryTaskRunsTest, testing::Values(0, 20));

}  // namespace
}  // namespace kolvarine::server
