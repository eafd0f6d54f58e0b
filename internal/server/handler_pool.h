#ifndef KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_
#define KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_

// A fixed set of threads running request handlers from a bounded queue. Handlers
// may block (database, Redis, HSM), so they never run on the I/O threads; and the
// queue is bounded so that a flood of requests is refused instead of piling up.
//
// A task wakes one idle worker, the one that went idle last: its stack, its
// caches and the database connection it used last are still warm, and the
// workers that stay idle stay asleep. A worker that runs out of tasks may spin
// for a moment before it sleeps (`spin`), in case the next task comes sooner
// than a sleep and a wake-up would take; while it spins, a new task is left to
// it instead of waking a sleeper. A sleeping worker waits on a futex word of its
// own: waking it is one system call, and none when it has not gone to sleep yet.
//
// Threads: any thread may call TrySubmit; Start and Stop from the owner's.
// `mu_` guards the queue, the idle stack, the spinner count and `stopped_`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvarine::server {

class HandlerPool {
 public:
  using Task = std::move_only_function<void()>;

  // `threads` workers; at most `max_queued` tasks wait for one; a worker out of
  // tasks looks for the next one for `spin` before it sleeps.
  HandlerPool(int threads, size_t max_queued,
              std::chrono::microseconds spin = std::chrono::microseconds(0));
  // Stops and joins, as Stop() does.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Starts the workers. Tasks submitted before wait until then.
  void Start();

  // Queues `task`, or returns false (destroying it) when the queue is full or the
  // pool stopped.
  bool TrySubmit(Task task);

  // Refuses new tasks, drops the queued ones that have not started (destroying
  // them on the calling thread) and returns once every running task has returned.
  void Stop();

 private:
  struct Worker {
    // kIdle when it joins the idle stack, kAsleep once it waits on the futex,
    // kWoken when a task (or Stop) took it off the stack.
    std::atomic<uint32_t> wake{0};
  };
  void Work(Worker& self);
  // Takes the next task under the lock, or returns false when there is none.
  bool TakeLocked(Task& out);
  // Pops the most recently idle worker; under the lock. The caller wakes it
  // (Wake) once the lock is released.
  Worker* PopIdleLocked();
  static void Wake(Worker& w);
  static void Sleep(Worker& w);

  const int threads_;
  const size_t max_queued_;
  const std::chrono::microseconds spin_;
  std::mutex mu_;
  std::deque<Task> queue_;
  std::vector<Worker*> idle_;  // sleeping workers, the last to sleep at the back
  size_t spinning_ = 0;        // workers looking for a task without the lock
  bool stopped_ = false;
  // Queue length as the spinning workers see it without the lock.
  std::atomic<size_t> queued_{0};
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_running_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_
