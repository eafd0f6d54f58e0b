/*
 * Runs queued tasks on a fixed set of worker threads, with one more thread for upkeep. A worker
 * fetches deliveries, notes them as held, runs the handler and then settles the entry in Redis as
 * completed, due for retry or archived. Meanwhile the upkeep thread forwards due tasks, renews the
 * leases of held entries and takes over those whose lease ran out. The threads share the held
 * entries and counters under one mutex, and a stop flag with a condition variable ends their
 * waits. Shutdown joins all threads before it gives unsettled entries back to the stream.
 */
#include "internal/queue/worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <random>

#include "internal/libs/uuid/uuid.h"

namespace kolvarine::queue {

using std::chrono::milliseconds;

namespace {

// How long a Redis step of the pool itself (not a handler) may take.
constexpr milliseconds kStepTimeout{10000};
constexpr milliseconds kTrimInterval{60000};
// The largest number of expired entries taken over per queue and heartbeat.
constexpr int kRecoverBatch = 100;
constexpr int kSettleAttempts = 3;

int64_t NowMs() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rooted in Background, not in handler_ctx_, so cancelling the handlers at shutdown does not also
// cut off the Redis steps that settle their tasks.
context::Context StepContext(context::Canceler& cancel) {
  auto [ctx, c] = context::WithTimeout(context::Context::Background(), kStepTimeout);
  cancel = c;
  return ctx;
}

// host:pid:random, so that a restarted process never reuses a name whose
// pending entries belong to the one before.
std::string ConsumerName() {
  // Zero-filled, and gethostname gets one byte less than the size, so the name stays terminated
  // even if it is cut off. On failure the host part is empty and the rest still tells consumers
  // apart.
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  return std::string(host.data()) + ":" + std::to_string(getpid()) + ":" +
         uuid::UUID::NewRandom().String().substr(0, 8);
}

std::vector<std::string> ServedQueues(const ServerConfig& config) {
  if (config.Queues.empty()) return {kDefaultQueue};
  return config.Queues;
}

// Turns exceptions into ordinary failed attempts. One that escaped a worker thread would terminate
// the process.
errutil::Status RunHandler(const RawHandler& handler, const context::Context& ctx,
                           std::string_view payload) {
  try {
    return handler(ctx, payload);
  } catch (const std::exception& e) {
    return errutil::Fail(errutil::Errorf("handler threw: {}", e.what()));
  } catch (...) {
    return errutil::Fail(errutil::Err("handler threw"));
  }
}

}  // namespace

// Doubles from 10 seconds: 10 s for retried 0, 20 s for 1, 2560 s for 8, and from 9 on (5120 s)
// the cap of one hour. Up to a tenth is added at random, after the cap, so that tasks that failed
// together do not all return together.
milliseconds DefaultRetryDelay(int retried) {
  constexpr milliseconds kFirst{10000};
  constexpr milliseconds kMax{3600000};
  milliseconds delay = kMax;
  // The bound of 20 keeps the shift and the product far from overflow; a negative count is treated
  // as 0.
  if (retried < 20) delay = std::min(kMax, kFirst * (int64_t{1} << std::max(retried, 0)));
  thread_local std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int64_t> spread(0, delay.count() / 10);
  return delay + milliseconds(spread(random));
}

// queues_ reads the member config_, as the parameter has been moved from by then. Members
// initialise in declaration order, so config_ must stay declared before queues_.
WorkerPool::WorkerPool(std::shared_ptr<Broker> broker, std::map<std::string, RawHandler> mux,
                       ServerConfig config, LogAdapter log)
    : broker_(std::move(broker)),
      mux_(std::move(mux)),
      config_(std::move(config)),
      queues_(ServedQueues(config_)),
      log_(std::move(log)),
      consumer_(ConsumerName()) {
  // Parent of every handler's context; cancelling it reaches all running handlers at once.
  std::tie(handler_ctx_, cancel_handlers_) = context::WithCancel(context::Context::Background());
}

WorkerPool::~WorkerPool() { Shutdown(); }

// Works once per pool: started_ is never reset, so a later call does nothing, even after Shutdown.
void WorkerPool::Start() {
  if (started_) return;
  started_ = true;
  int n = config_.Concurrency > 0 ? config_.Concurrency : kDefaultConcurrency;
  {
    std::lock_guard lock(mu_);
    // Set before the threads exist, so a Shutdown that follows at once cannot find 0 and take the
    // workers for finished.
    running_ = n;
  }
  for (const auto& q : queues_) {
    context::Canceler cancel;
    // A failure is only logged, and the workers start regardless.
    if (auto s = broker_->EnsureGroup(StepContext(cancel), q); !s) {
      log_.Warn("queue: preparing queue ", q, ": ", s.error().Text());
    }
  }
  housekeeper_ = std::thread([this] { Housekeep(); });
  for (int i = 0; i < n; ++i) workers_.emplace_back([this] { Work(); });
}

void WorkerPool::Shutdown() {
  if (!started_ || shut_down_) return;
  shut_down_ = true;
  {
    std::lock_guard lock(mu_);
    // The flag is atomic, yet set under mu_: otherwise a thread that has just checked it and is
    // about to wait could miss the notify and sleep its full time.
    stopping_ = true;
  }
  cv_.notify_all();
  {
    std::unique_lock lock(mu_);
    // Idle workers count too, until their current fetch returns.
    if (!cv_.wait_for(lock, config_.ShutdownTimeout, [&] { return running_ == 0; })) {
      log_.Warn("queue: ", busy_, " tasks still running after ", config_.ShutdownTimeout.count(),
                "ms; cancelling them");
      cancel_handlers_();
    }
  }
  // Has no time limit: a handler that ignores its cancelled context holds up Shutdown here. The
  // joins must precede ReleaseConsumer, or entries could be handed back while a thread still works
  // on them.
  for (auto& t : workers_) t.join();
  workers_.clear();
  housekeeper_.join();
  // Whatever is still pending for this pool (tasks cut short, deliveries whose
  // answer was lost) goes back to the stream for the next worker.
  for (const auto& q : queues_) {
    context::Canceler cancel;
    auto n = broker_->ReleaseConsumer(StepContext(cancel), q, consumer_);
    if (!n) {
      log_.Error("queue: handing back the tasks of ", q, ": ", n.error().Text());
    } else if (*n > 0) {
      log_.Info("queue: handed back ", *n, " tasks of ", q);
    }
  }
  log_.Info("queue: worker stopped");
}

// True after the full time, false if the pool is stopping, which also ends the wait early.
bool WorkerPool::Sleep(milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [&] { return stopping_.load(); });
}

void WorkerPool::Work() {
  milliseconds backoff{0};
  while (!stopping_) {
    context::Canceler cancel;
    auto fetched = broker_->Fetch(StepContext(cancel), queues_, consumer_, config_.FetchBlock);
    if (!fetched) {
      if (backoff.count() == 0) log_.Error("queue: reading tasks: ", fetched.error().Text());
      // Gives 100 ms after the first failure, then 200, 400 and so on up to 5000. The error is
      // logged just for the first failure in a row.
      backoff = std::clamp(backoff * 2, milliseconds(100), milliseconds(5000));
      Sleep(backoff);
      continue;
    }
    if (backoff.count() != 0) log_.Info("queue: reading tasks again");
    backoff = milliseconds(0);
    // Holds the whole batch before running any of it, so entries still waiting their turn get
    // their leases renewed as well.
    Hold(*fetched);
    for (const Delivery& d : *fetched) {
      // Deliveries left at shutdown stay pending and are handed back.
      if (stopping_) break;
      Process(d);
    }
  }
  {
    std::lock_guard lock(mu_);
    --running_;
  }
  cv_.notify_all();
}

// Takes one delivery to its end. Except when the shutdown interrupts the handler, each path
// settles the entry first and releases it last; released earlier, it could lose its lease before
// it is settled.
void WorkerPool::Process(const Delivery& d) {
  const int64_t now = NowMs();
  auto message = DecodeMessage(d.message);
  if (!message) {
    ArchiveUnreadable(d, message.error());
    Release(d);
    return;
  }
  if (message->deadlineMs > 0 && now >= message->deadlineMs) {
    // No later attempt could run either.
    Fail(d, std::move(*message), errutil::Err("task deadline exceeded"), /*last=*/true);
    Release(d);
    return;
  }
  errutil::Status result;
  auto handler = mux_.find(message->type);
  if (handler == mux_.end()) {
    // Treated like a failed attempt, so the task is retried and may yet meet a worker that knows
    // its type.
    result = errutil::Fail(errutil::Errorf("handler not found for task {}", message->type));
  } else {
    // The task's own timeout comes first, then the time left to its deadline, then the default,
    // and the deadline caps the result. With a timeout of 30000 ms and a deadline 5000 ms away,
    // the handler gets 5000.
    int64_t timeout = message->timeoutMs > 0 ? message->timeoutMs
                      : message->deadlineMs > 0
                          ? message->deadlineMs - now
                          : std::chrono::duration_cast<milliseconds>(kDefaultTimeout).count();
    if (message->deadlineMs > 0) timeout = std::min(timeout, message->deadlineMs - now);
    auto [ctx, cancel] = context::WithTimeout(handler_ctx_, milliseconds(timeout));
    {
      std::lock_guard lock(mu_);
      ++busy_;
    }
    result = RunHandler(handler->second, ctx, message->payload);
    cancel();
    {
      std::lock_guard lock(mu_);
      --busy_;
    }
    // A handler that succeeds in spite of the cancellation is still completed below.
    if (!result && handler_ctx_.Done()) {
      // Cut short by the shutdown: not the task's fault, so not an attempt.
      log_.Info("queue: task ", message->id, " (", message->type,
                ") was interrupted by the shutdown and goes back to its queue");
      // Leaves the entry unsettled and held, so Recover does not count it as failed; Shutdown
      // hands it back after the joins.
      return;
    }
  }
  if (result) {
    Settle(d, "completing", [&] {
      context::Canceler cancel;
      return broker_->Complete(StepContext(cancel), d, *message, NowMs());
    });
  } else {
    Fail(d, std::move(*message), result.error());
  }
  Release(d);
}

void WorkerPool::ArchiveUnreadable(const Delivery& d, const errutil::Err& error) {
  // Nothing can run it, and trying again changes nothing.
  log_.Error("queue: archiving unreadable task ", d.entryId, " of ", d.queue, ": ", error.Text());
  Settle(d, "archiving", [&] {
    context::Canceler cancel;
    // The raw text is stored. The unique key and the id are empty because they could not be
    // decoded.
    return broker_->Archive(StepContext(cancel), d, d.message, "", "", NowMs());
  });
}

void WorkerPool::Fail(const Delivery& d, TaskMessage message, const errutil::Err& error,
                      bool last) {
  const int64_t now = NowMs();
  message.lastError = error.Text();
  message.lastFailedAtMs = now;
  // With maxRetry 3, failures at retried 0, 1 and 2 are retried and the one at 3 is archived,
  // logged as failed 4 times.
  if (last || message.retried >= message.maxRetry) {
    log_.Error("queue: task ", message.id, " (", message.type, ") failed ", message.retried + 1,
               " times and is archived: ", message.lastError);
    Settle(d, "archiving", [&] {
      context::Canceler cancel;
      return broker_->Archive(StepContext(cancel), d, EncodeMessage(message), message.uniqueKey,
                              message.id, now);
    });
    return;
  }
  // Asked before the count goes up, so the first retry gets the delay for 0.
  milliseconds delay =
      config_.RetryDelay ? config_.RetryDelay(message.retried) : DefaultRetryDelay(message.retried);
  ++message.retried;
  log_.Warn("queue: task ", message.id, " (", message.type, ") failed, retry ", message.retried,
            " of ", message.maxRetry, " in ", delay.count(), "ms: ", message.lastError);
  Settle(d, "scheduling the retry of", [&] {
    context::Canceler cancel;
    return broker_->Retry(StepContext(cancel), d, message, now + delay.count());
  });
}

// Tries `op` up to three times, pausing 100 and then 200 ms. An answer of false means the entry is
// no longer this worker's; that is final too, so the result is true and nothing is repeated.
bool WorkerPool::Settle(const Delivery& d, std::string_view what,
                        const std::function<errutil::Result<bool>()>& op) {
  milliseconds backoff{100};
  for (int attempt = 1;; ++attempt) {
    auto ended = op();
    if (ended) {
      if (!*ended) {
        log_.Warn("queue: task ", d.entryId, " of ", d.queue,
                  " was taken over by another worker while it ran (its lease ran out)");
      }
      return true;
    }
    if (attempt == kSettleAttempts) {
      // The entry stays pending; once its lease runs out it is taken over.
      log_.Error("queue: ", what, " task ", d.entryId, " of ", d.queue, ": ", ended.error().Text());
      return false;
    }
    // A plain sleep, not Sleep, so a shutdown does not cut short the attempts to record the
    // outcome.
    std::this_thread::sleep_for(backoff);
    backoff *= 2;
  }
}

void WorkerPool::Housekeep() {
  using Clock = std::chrono::steady_clock;
  // A third of the lease leaves room for a late or failed renewal before the lease runs out. The
  // minimum of 1 ms keeps the loop from spinning when the lease is tiny.
  const milliseconds heartbeat = std::max(config_.Lease / 3, milliseconds(1));
  Clock::time_point next_heartbeat = Clock::now();
  Clock::time_point next_trim = Clock::now();
  while (!stopping_) {
    for (const auto& q : queues_) {
      context::Canceler cancel;
      if (auto moved = broker_->Forward(StepContext(cancel), q, NowMs()); !moved) {
        log_.Error("queue: moving due tasks of ", q, ": ", moved.error().Text());
      }
    }
    if (Clock::now() >= next_heartbeat) {
      next_heartbeat = Clock::now() + heartbeat;
      std::map<std::string, std::set<std::string>> held;
      {
        std::lock_guard lock(mu_);
        // Copied so that mu_ is not held during the Redis calls, which would block the workers.
        held = held_;
      }
      for (const auto& [q, ids] : held) {
        context::Canceler cancel;
        auto renewed = broker_->Extend(StepContext(cancel), q, consumer_,
                                       std::vector<std::string>(ids.begin(), ids.end()));
        if (!renewed) log_.Error("queue: renewing leases in ", q, ": ", renewed.error().Text());
      }
      // Comes after the renewals, so that entries this pool is still running are not seen as
      // expired.
      for (const auto& q : queues_) Recover(q);
    }
    if (Clock::now() >= next_trim) {
      next_trim = Clock::now() + kTrimInterval;
      for (const auto& q : queues_) {
        context::Canceler cancel;
        if (auto trimmed = broker_->Trim(StepContext(cancel), q, NowMs()); !trimmed) {
          log_.Error("queue: trimming ", q, ": ", trimmed.error().Text());
        }
      }
    }
    Sleep(std::min(config_.ForwardInterval, heartbeat));
  }
}

// Counts a lost lease as a failed attempt. A task that keeps killing its worker thus uses up its
// retries and ends in the archive instead of circulating forever.
void WorkerPool::Recover(const std::string& queue) {
  context::Canceler cancel;
  auto claimed =
      broker_->ClaimExpired(StepContext(cancel), queue, consumer_, config_.Lease, kRecoverBatch);
  if (!claimed) {
    log_.Error("queue: taking over expired tasks of ", queue, ": ", claimed.error().Text());
    return;
  }
  for (const Delivery& d : *claimed) {
    if (Holds(d.queue, d.entryId)) continue;  // ours and running; now renewed
    auto message = DecodeMessage(d.message);
    if (!message) {
      ArchiveUnreadable(d, message.error());
      continue;
    }
    Fail(d, std::move(*message),
         errutil::Err("task lease expired: its worker stopped before the task ended"));
  }
}

void WorkerPool::Hold(const std::vector<Delivery>& deliveries) {
  std::lock_guard lock(mu_);
  for (const auto& d : deliveries) held_[d.queue].insert(d.entryId);
}

void WorkerPool::Release(const Delivery& d) {
  std::lock_guard lock(mu_);
  auto it = held_.find(d.queue);
  if (it == held_.end()) return;
  it->second.erase(d.entryId);
  // Dropping empty sets keeps the heartbeat from renewing a queue with no entries.
  if (it->second.empty()) held_.erase(it);
}

bool WorkerPool::Holds(const std::string& queue, const std::string& entry_id) {
  std::lock_guard lock(mu_);
  auto it = held_.find(queue);
  return it != held_.end() && it->second.contains(entry_id);
}

}  // namespace kolvarine::queue
