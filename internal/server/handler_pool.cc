#include "internal/server/handler_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace kolvarine::server {
namespace {

// The states of Worker::wake.
constexpr uint32_t kIdle = 0;
constexpr uint32_t kAsleep = 1;
constexpr uint32_t kWoken = 2;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, nullptr, nullptr, 0);
}

}  // namespace

HandlerPool::HandlerPool(int threads, size_t max_queued, std::chrono::microseconds spin)
    : threads_(threads < 1 ? 1 : threads), max_queued_(max_queued), spin_(spin) {}

HandlerPool::~HandlerPool() { Stop(); }

void HandlerPool::Start() {
  std::lock_guard lock(mu_);
  if (stopped_ || !workers_.empty()) return;
  for (int i = 0; i < threads_; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    threads_running_.emplace_back([this, w = workers_.back().get()] { Work(*w); });
  }
}

void HandlerPool::Wake(Worker& w) {
  // Only a worker that got as far as the futex needs the system call.
  if (w.wake.exchange(kWoken, std::memory_order_release) == kAsleep) {
    Futex(w.wake, FUTEX_WAKE_PRIVATE, 1);
  }
}

void HandlerPool::Sleep(Worker& w) {
  uint32_t expected = kIdle;
  if (!w.wake.compare_exchange_strong(expected, kAsleep, std::memory_order_acquire)) return;
  while (w.wake.load(std::memory_order_acquire) == kAsleep) {
    Futex(w.wake, FUTEX_WAIT_PRIVATE, kAsleep);  // returns at once when no longer asleep
  }
}

HandlerPool::Worker* HandlerPool::PopIdleLocked() {
  if (idle_.empty()) return nullptr;
  Worker* w = idle_.back();
  idle_.pop_back();
  return w;
}

bool HandlerPool::TrySubmit(Task task) {
  Worker* wake = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopped_ || queue_.size() >= max_queued_) return false;
    queue_.push_back(std::move(task));
    queued_.store(queue_.size(), std::memory_order_release);
    // Each spinning worker takes one of the queued tasks; a sleeper is woken
    // only for a task none of them will take.
    if (queue_.size() > spinning_) wake = PopIdleLocked();
  }
  if (wake != nullptr) Wake(*wake);
  return true;
}

void HandlerPool::Stop() {
  std::deque<Task> dropped;
  std::vector<std::thread> threads;
  std::vector<Worker*> sleepers;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
    queued_.store(0);
    threads.swap(threads_running_);
    sleepers.swap(idle_);
  }
  for (Worker* w : sleepers) Wake(*w);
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
        if (spin_.count() > 0) {
          // Spin without the lock for a moment: the next task may be that close.
          ++spinning_;
          lock.unlock();
          auto until = std::chrono::steady_clock::now() + spin_;
          while (queued_.load(std::memory_order_acquire) == 0 &&
                 std::chrono::steady_clock::now() < until) {
            CpuRelax();
          }
          lock.lock();
          --spinning_;
        }
        // Every task queued while this worker spun counted on one of the spinners:
        // each takes one, if any is left, before it may sleep.
        if (!TakeLocked(task)) {
          if (stopped_) return;
          self.wake.store(kIdle, std::memory_order_relaxed);
          idle_.push_back(&self);
          lock.unlock();
          Sleep(self);
          continue;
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
