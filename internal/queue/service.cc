/*
 * Puts tasks in Redis for producers and runs one worker pool at a time for the handlers registered
 * by name. Enqueueing turns the payload and options into a TaskMessage and hands it to the broker.
 * Start blocks its caller until its context ends or Close stops it, and Close waits for that run
 * to finish. One mutex guards the handlers and the closed and running state that tie these calls
 * together.
 */
#include "internal/queue/service.h"

#include <algorithm>

#include "internal/libs/uuid/uuid.h"

namespace kolvarine::queue {

using std::chrono::milliseconds;

namespace {

int64_t UnixMs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

Service::Service(const logutil::Logger& logger, std::shared_ptr<redis::Client> redis_client,
                 ServiceOptions options)
    : logger_(logger.With({{"service", "queue"}})),
      redisClient_(std::move(redis_client)),
      client_(std::make_shared<Broker>(redisClient_, std::move(options.KeyPrefix))) {}

Service::~Service() { (void)Close(); }

errutil::Status Service::EnqueueJSON(const context::Context& ctx, const std::string& task,
                                     std::string payload, const EnqueueOpts& opts) {
  {
    std::lock_guard lock(mu_);
    if (closed_)
      return errutil::Fail(errutil::Errorf("enqueue task {}: queue service is closed", task));
  }
  if (task.empty()) return errutil::Fail(errutil::Err("enqueue task : the task has no name"));

  const auto now = std::chrono::system_clock::now();
  TaskMessage m;
  m.id = uuid::UUID::NewRandom().String();
  m.type = task;
  m.queue = opts.queue && !opts.queue->empty() ? *opts.queue : kDefaultQueue;
  m.maxRetry = std::max(0, opts.maxRetry.value_or(kDefaultMaxRetry));
  if (opts.timeout && opts.timeout->count() > 0) m.timeoutMs = opts.timeout->count();
  if (opts.deadline) m.deadlineMs = UnixMs(*opts.deadline);
  // A zero or negative timeout counts as unset. With no deadline either, the attempt gets the
  // default 30 minutes, stored as 1800000.
  if (m.timeoutMs == 0 && m.deadlineMs == 0) {
    m.timeoutMs = std::chrono::duration_cast<milliseconds>(kDefaultTimeout).count();
  }
  if (opts.retention && opts.retention->count() > 0) m.retentionMs = opts.retention->count();

  int64_t run_at = 0;
  if (opts.processAt) run_at = UnixMs(*opts.processAt);
  if (opts.processIn) run_at = UnixMs(now) + opts.processIn->count();
  // 0 stands for running now, so a time already past or a negative processIn makes the task ready
  // at once.
  if (run_at <= UnixMs(now)) run_at = 0;

  // The lock lasts until the task is done, or its duration past the time it is
  // due when it never gets done.
  int64_t unique_ttl = 0;
  if (opts.uniqueDuration && opts.uniqueDuration->count() > 0) {
    // A unique duration of 60000 ms on a task due in 5000 ms gives 65000 ms, so the lock does not
    // run out before the task is due.
    unique_ttl = opts.uniqueDuration->count() + (run_at > 0 ? run_at - UnixMs(now) : 0);
    // The key hashes the payload's text, so it must be built before the payload is moved into the
    // message.
    m.uniqueKey = client_->keys().Unique(m.queue, task, payload);
  }
  m.payload = std::move(payload);

  if (auto added = client_->Enqueue(ctx, m, run_at, unique_ttl); !added) {
    return errutil::Fail(errutil::Wrapf(added.error(), "enqueue task {}", task));
  }
  logger_.DebugContext(ctx, "task enqueued", {{"task", task}});
  return {};
}

void Service::Handle(const std::string& task, RawHandler handler) {
  std::lock_guard lock(mu_);
  mux_[task] = std::move(handler);
}

errutil::Status Service::Start(const context::Context& ctx, const ServerConfig& config) {
  std::map<std::string, RawHandler> mux;
  context::Context run_ctx = context::Context::Background();
  {
    std::lock_guard lock(mu_);
    if (closed_) return errutil::Fail(errutil::Err("queue: the service is closed"));
    if (running_) return errutil::Fail(errutil::Err("queue: the worker pool runs already"));
    running_ = true;
    // Set under the same lock as running_, so a Close that sees running_ has a stop function to
    // call. The handlers are copied next, so a later Handle does not affect this run.
    std::tie(run_ctx, stop_) = context::WithCancel(ctx);
    mux = mux_;
  }
  int concurrency = config.Concurrency > 0 ? config.Concurrency : kDefaultConcurrency;
  {
    // The inner block destroys the pool before running_ is cleared, so Close does not return while
    // the pool exists.
    WorkerPool pool(client_, std::move(mux), config, LogAdapter(logger_, config.LogLevel));
    logger_.Info("starting queue worker", {{"concurrency", concurrency}});
    pool.Start();
    run_ctx.Wait();
    pool.Shutdown();
  }
  {
    std::lock_guard lock(mu_);
    running_ = false;
  }
  stopped_.notify_all();
  return {};
}

errutil::Status Service::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  if (running_) stop_();
  // Waiting releases mu_, which Start needs to clear running_. With no run in progress it returns
  // at once, and closed_ is already set, so no new run can begin meanwhile.
  stopped_.wait(lock, [&] { return !running_; });
  return {};
}

std::shared_ptr<Service> NewService(const context::Context&, const logutil::Logger& logger,
                                    std::shared_ptr<redis::Client> redis_client,
                                    ServiceOptions options) {
  return std::make_shared<Service>(logger, std::move(redis_client), std::move(options));
}

}  // namespace kolvarine::queue
