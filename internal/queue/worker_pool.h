#ifndef KOLVARINE_INTERNAL_QUEUE_WORKER_POOL_H_
#define KOLVARINE_INTERNAL_QUEUE_WORKER_POOL_H_

// The worker pool: `Concurrency` worker threads, each reading one task at a time
// from the served queues and running its handler, and one housekeeping thread
// that moves due scheduled tasks and retries to their stream, renews the leases
// of the held tasks, takes over tasks whose lease ran out, and trims the
// completed and archived sets.
//
// Delivery is at least once: a task leaves Redis only after its handler
// returned. A handler that fails is retried after a delay, up to the task's
// maximum, then archived. When the process dies, its held tasks are taken over
// once their lease runs out (a failed attempt); when it stops in order
// (Shutdown), they are finished or handed back.
//
// Start and Shutdown are called by one thread (the service's Start); the
// handlers run on the worker threads.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/queue/broker.h"
#include "internal/queue/log_adapter.h"
#include "internal/queue/options.h"

namespace kolvarine::queue {

// A handler as the pool sees it: the payload's JSON text in, the attempt's
// result out.
using RawHandler =
    std::function<errutil::Status(const context::Context& ctx, std::string_view payload)>;

class WorkerPool {
 public:
  WorkerPool(std::shared_ptr<Broker> broker, std::map<std::string, RawHandler> mux,
             ServerConfig config, LogAdapter log);
  // Shuts down when still running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the threads.
  void Start();
  // Stops reading, lets the running handlers finish (for ShutdownTimeout, then
  // cancels their context), waits for every thread and hands back the tasks that
  // were not finished. Safe to call more than once.
  void Shutdown();

  // The consumer name of this pool in the queues' group.
  const std::string& consumer() const { return consumer_; }

 private:
  void Work();
  void Process(const Delivery& delivery);
  // Ends an attempt that failed with `error`: a retry, or the archive when the
  // task has none left or this was its `last` chance.
  void Fail(const Delivery& delivery, TaskMessage message, const errutil::Err& error,
            bool last = false);
  // Archives a delivery whose message cannot be read, as it is.
  void ArchiveUnreadable(const Delivery& delivery, const errutil::Err& error);
  void Housekeep();
  void Recover(const std::string& queue);
  // Runs `op` until it succeeds, a few times; false (and logged) when it never did.
  bool Settle(const Delivery& delivery, std::string_view what,
              const std::function<errutil::Result<bool>()>& op);

  void Hold(const std::vector<Delivery>& deliveries);
  void Release(const Delivery& delivery);
  bool Holds(const std::string& queue, const std::string& entry_id);
  // Waits up to `d` or until shutdown begins; false once it has.
  bool Sleep(std::chrono::milliseconds d);

  std::shared_ptr<Broker> broker_;
  const std::map<std::string, RawHandler> mux_;
  const ServerConfig config_;
  const std::vector<std::string> queues_;
  const LogAdapter log_;
  const std::string consumer_;

  // Handlers run under this context; Shutdown cancels it when they overrun.
  context::Context handler_ctx_;
  context::Canceler cancel_handlers_;

  std::atomic<bool> stopping_{false};
  bool started_ = false;
  bool shut_down_ = false;
  std::vector<std::thread> workers_;
  std::thread housekeeper_;

  std::mutex mu_;  // guards running_, busy_ and held_; signals cv_
  std::condition_variable cv_;
  int running_ = 0;  // worker threads not yet ended
  int busy_ = 0;     // handlers running
  // Entry ids of the tasks this pool holds, by queue.
  std::map<std::string, std::set<std::string>> held_;
};

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_WORKER_POOL_H_
