#ifndef KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_
#define KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_

// A fixed set of threads running request handlers from a bounded queue. Handlers
// may block (database, Redis, HSM), so they never run on the I/O threads; and the
// queue is bounded so that a flood of requests is refused instead of piling up.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kolvarine::server {

class HandlerPool {
 public:
  using Task = std::function<void()>;

  // `threads` workers; at most `max_queued` tasks wait for one.
  HandlerPool(int threads, size_t max_queued);
  // Stops and joins, as Stop() does.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Starts the workers. Tasks submitted before wait until then.
  void Start();

  // Queues `task`, or returns false when the queue is full or the pool stopped.
  bool TrySubmit(Task task);

  // Refuses new tasks, drops the queued ones that have not started (destroying
  // them on the calling thread) and returns once every running task has returned.
  void Stop();

 private:
  void Work();

  const int threads_;
  const size_t max_queued_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopped_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_HANDLER_POOL_H_
