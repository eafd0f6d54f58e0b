#include "internal/server/middlewares/timers.h"

namespace kolvarine::middlewares {

Timers::Timers() : thread_([this] { Loop(); }) {}

Timers::~Timers() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

Timers::Id Timers::After(Clock::duration delay, std::function<void()> callback) {
  Clock::time_point at = Clock::now() + delay;
  Id id;
  bool earliest;
  {
    std::lock_guard lock(mu_);
    id = next_id_++;
    auto it = due_.emplace(std::make_pair(at, id), std::move(callback)).first;
    when_.emplace(id, at);
    earliest = it == due_.begin();
  }
  // The timer thread sleeps until the earliest entry; only a new earliest one
  // changes that, and with equal time-outs per request that is rare.
  if (earliest) cv_.notify_all();
  return id;
}

void Timers::Cancel(Id id) {
  std::lock_guard lock(mu_);
  auto it = when_.find(id);
  if (it == when_.end()) return;
  due_.erase(std::make_pair(it->second, id));
  when_.erase(it);
}

void Timers::Loop() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (due_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    // A copy: Cancel may erase the entry while this thread waits.
    const Clock::time_point at = first->first.first;
    if (Clock::now() < at) {
      cv_.wait_until(lock, at);
      continue;
    }
    std::function<void()> callback = std::move(first->second);
    when_.erase(first->first.second);
    due_.erase(first);
    lock.unlock();
    try {
      callback();
    } catch (...) {
      // A callback's failure must not end the thread that serves all the others.
    }
    callback = nullptr;
    lock.lock();
  }
}

}  // namespace kolvarine::middlewares
