#ifndef KOLVARINE_CMD_KOLVARINE_STOP_CHANNEL_H_
#define KOLVARINE_CMD_KOLVARINE_STOP_CHANNEL_H_

// Where every thread that can end the run sends its reason: the signal watcher,
// the queue worker and the HTTP listener. Four slots let each of them send once
// without blocking; the run takes only the first reason.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "internal/libs/errutil/err.h"

namespace kolvarine::main {

class StopChannel {
 public:
  static constexpr size_t kSlots = 4;

  // Queues `reason`; when every slot is taken the reason is dropped (the run has
  // its first one already), so a sender never blocks.
  void Send(errutil::Err reason) {
    {
      std::lock_guard lock(mu_);
      if (reasons_.size() >= kSlots) return;
      reasons_.push_back(std::move(reason));
    }
    cv_.notify_one();
  }

  // Blocks until a reason is queued and takes it.
  errutil::Err Receive() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !reasons_.empty(); });
    errutil::Err first = std::move(reasons_.front());
    reasons_.pop_front();
    return first;
  }

  // Like Receive, giving up after `timeout`.
  std::optional<errutil::Err> ReceiveFor(std::chrono::steady_clock::duration timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !reasons_.empty(); })) return std::nullopt;
    errutil::Err first = std::move(reasons_.front());
    reasons_.pop_front();
    return first;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<errutil::Err> reasons_;
};

}  // namespace kolvarine::main

#endif  // KOLVARINE_CMD_KOLVARINE_STOP_CHANNEL_H_
