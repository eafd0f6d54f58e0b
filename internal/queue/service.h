#ifndef KOLVARINE_INTERNAL_QUEUE_SERVICE_H_
#define KOLVARINE_INTERNAL_QUEUE_SERVICE_H_

// The task queue: named tasks with JSON payloads, kept in Redis (keys.h), one
// enqueuing side and one worker pool in the same process.
//
//   auto q = queue::NewService(ctx, logger, redis_client);
//   queue::RegisterHandler(*q, kSendMail, HandleSendMail);       // before Start
//   worker thread:  q->Start(run_ctx, {.Concurrency = 10});      // until run_ctx ends
//   anywhere:       queue::Enqueue(ctx, q.get(), kSendMail, mail, queue::WithMaxRetry(3));
//   at the end:     q->Close();
//
// Enqueue may be called from any thread; Start from one thread at a time.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "internal/database/redis/client.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"
#include "internal/queue/broker.h"
#include "internal/queue/keys.h"
#include "internal/queue/options.h"
#include "internal/queue/worker_pool.h"

namespace kolvarine::queue {

struct ServiceOptions {
  // Every key of the service begins with the hash tag {KeyPrefix}.
  std::string KeyPrefix = kDefaultKeyPrefix;
};

class Service {
 public:
  // `redis_client` is shared with the rest of the process, which closes it.
  Service(const logutil::Logger& logger, std::shared_ptr<redis::Client> redis_client,
          ServiceOptions options = {});
  // Closes the service.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Queues task `task` with the JSON text `payload`. Failures read
  // "enqueue task <task>: <cause>"; a unique task whose twin is queued fails
  // with a DuplicateTaskError cause. Logs DEBUG "task enqueued".
  errutil::Status EnqueueJSON(const context::Context& ctx, const std::string& task,
                              std::string payload, const EnqueueOpts& opts = {});

  // Registers the handler of `task`, replacing an earlier one. Handlers
  // registered after Start are served from the next Start on.
  void Handle(const std::string& task, RawHandler handler);

  // Runs the worker pool until `ctx` ends or Close is called, then shuts it
  // down (running handlers finish or are handed back) and returns. Fails at
  // once when the pool runs already or the service is closed.
  errutil::Status Start(const context::Context& ctx, const ServerConfig& config);

  // Stops a running pool and waits for it; later enqueues fail. Safe to call
  // more than once.
  errutil::Status Close();

 private:
  logutil::Logger logger_;
  std::shared_ptr<redis::Client> redisClient_;
  std::shared_ptr<Broker> client_;  // the enqueuing side, shared with the pool

  std::mutex mu_;  // guards the members below
  std::condition_variable stopped_;
  std::map<std::string, RawHandler> mux_;
  bool running_ = false;
  bool closed_ = false;
  context::Canceler stop_;  // ends a running Start
};

// The service, bound to its logger with service=queue. Nothing is sent to Redis
// until it is used.
std::shared_ptr<Service> NewService(const context::Context& ctx, const logutil::Logger& logger,
                                    std::shared_ptr<redis::Client> redis_client,
                                    ServiceOptions options = {});

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_SERVICE_H_
