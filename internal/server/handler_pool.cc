#include "internal/server/handler_pool.h"

#include <chrono>
#include <utility>

namespace kolvarine::server {
namespace {

// How long a worker out of tasks looks for the next one before it sleeps.
constexpr auto kSpin = std::chrono::microseconds(20);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

HandlerPool::HandlerPool(int threads, size_t max_queued)
    : threads_(threads < 1 ? 1 : threads), max_queued_(max_queued) {}

HandlerPool::~HandlerPool() { Stop(); }

void HandlerPool::Start() {
  std::lock_guard lock(mu_);
  if (stopped_ || !workers_.empty()) return;
  for (int i = 0; i < threads_; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    threads_running_.emplace_back([this, w = workers_.back().get()] { Work(*w); });
  }
}

bool HandlerPool::TrySubmit(Task task) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    if (!idle_.empty()) {
      wake = idle_.back();
      idle_.pop_back();
      wake->woken = true;
    }
  }
  if (wake != nullptr) wake->wake.notify_one();
  return true;
}

void HandlerPool::Stop() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    queued_.store(0);
    threads.swap(threads_running_);
    for (Worker* w : idle_) {
      w->woken = true;
      w->wake.notify_one();
    }
    idle_.clear();
  }
  // Destroyed outside the lock: a task's captures may do work when they go.
  dropped.clear();
  for (auto& t : threads) t.join();
}

bool HandlerPool::TakeLocked(Task& out) {
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  queued_.store(queue_.size(), std::memory_order_release);
  return true;
}

void HandlerPool::Work(Worker& self) {
  Task task;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!TakeLocked(task)) {
        if (stopped_) return;
        // Spin without the lock for a moment: the next task is often that close.
        lock.unlock();
        auto until = std::chrono::steady_clock::now() + kSpin;
        while (queued_.load(std::memory_order_acquire) == 0 &&
               std::chrono::steady_clock::now() < until) {
          CpuRelax();
        }
        lock.lock();
        if (!TakeLocked(task)) {
          if (stopped_) return;
          self.woken = false;
          idle_.push_back(&self);
          self.wake.wait(lock, [&] { return self.woken; });
          if (!TakeLocked(task)) {
            if (stopped_) return;
            continue;
          }
        }
      }
    }
    // A task reports its own failures; one that escapes must not end the worker.
    try {
      task();
    } catch (...) {
    }
    task = nullptr;
  }
}

}  // namespace kolvarine::server
