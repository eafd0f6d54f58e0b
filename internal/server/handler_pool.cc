#include "internal/server/handler_pool.h"

#include <utility>

namespace kolvarine::server {

HandlerPool::HandlerPool(int threads, size_t max_queued)
    : threads_(threads < 1 ? 1 : threads), max_queued_(max_queued) {}

HandlerPool::~HandlerPool() { Stop(); }

void HandlerPool::Start() {
  std::lock_guard lock(mu_);
  if (stopped_ || !workers_.empty()) return;
  workers_.reserve(threads_);
  for (int i = 0; i < threads_; ++i) workers_.emplace_back([this] { Work(); });
}

bool HandlerPool::TrySubmit(Task task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
  return true;
}

void HandlerPool::Stop() {
  std::deque<Task> dropped;
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    workers.swap(workers_);
  }
  cv_.notify_all();
  // Destroyed outside the lock: a task's captures may do work when they go.
  dropped.clear();
  for (auto& t : workers) t.join();
}

void HandlerPool::Work() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task reports its own failures; one that escapes must not end the worker.
    try {
      task();
    } catch (...) {
    }
  }
}

}  // namespace kolvarine::server
