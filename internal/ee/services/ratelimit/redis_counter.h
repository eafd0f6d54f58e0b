#ifndef KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_REDIS_COUNTER_H_
#define KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_REDIS_COUNTER_H_

// The limiter's counts in Redis, shared by every server instance. A key per
// client and window, "rate-limit:{<client key>}:<window start>", holds the
// client's count of that window and expires three windows after its last
// increment. The client key is a hash tag, so on a cluster both windows of a
// client live in one slot and are read in one round trip.
//
// Every command has 250 ms. When one fails, the error is logged at WARN ("rate
// limit redis error, activating fallback"), the call is answered from a count of
// this process alone, and so are all later calls, while one reconnect loop
// sends PING every 200 ms. Its first answer switches back to Redis ("rate limit
// redis reconnected" at INFO); counts made in memory are not carried over.
//
// Increments do not wait for Redis. IncrementBy queues the increment, marks
// its key as having one on the way, and returns; the counter's sender thread
// takes everything queued and sends it as independent MULTI/INCRBY/EXPIRE/EXEC
// transactions, one round trip per Redis server, with 250 ms for the batch.
// An increment that failed goes to memory (after the WARN line, once per
// batch), and only then is its mark cleared, so no count is lost. Get and
// AwaitCounted of a key wait (at most kCountedWait) while the key has
// increments on the way: a later request of a client reads counts that
// include the earlier one's, as if the increment had been made in place, and
// no answer goes out before its own increment is where other server instances
// read it. Other keys never wait for each other. When the queue is full, or
// once the counter is closed, IncrementBy sends its transaction itself and
// waits for it, as the sender would.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/limiter.h"
#include "internal/ee/services/ratelimit/memory_counter.h"
#include "internal/ee/services/ratelimit/pending.h"
#include "internal/libs/errutil/err.h"
#include "internal/libs/logutil/logger.h"

namespace kolvarine::ratelimit {

class RedisCounter final : public LimitCounter {
 public:
  RedisCounter(std::shared_ptr<redis::Client> client, logutil::Logger logger);
  // As Close().
  ~RedisCounter() override;
  RedisCounter(const RedisCounter&) = delete;
  RedisCounter& operator=(const RedisCounter&) = delete;

  // Starts the sender thread.
  void Config(int request_limit, std::chrono::seconds window) override;
  // Any thread; returns at once unless the queue is full or the counter closed.
  void IncrementBy(const std::string& key, int64_t window_start, int64_t amount) override;
  // Any thread; waits for the key's increments on the way first.
  Counts Get(const std::string& key, int64_t current_window, int64_t previous_window) override;
  // Any thread.
  void AwaitCounted(const std::string& key) override;

  // Sends what is queued (each batch within its 250 ms) and stops the sender,
  // then ends the reconnect loop (waiting for it) and starts no other. Later
  // increments are sent by their callers; counting goes on in memory if it
  // was there. Idempotent; not from the sender thread.
  void Close();
  // Whether counts are kept in memory now.
  bool IsFallbackActivated() const { return fallback_activated_.load(); }

  // The Redis key of `key` in the window starting at `window_start`.
  std::string RedisKey(const std::string& key, int64_t window_start) const;

 private:
  static constexpr std::chrono::milliseconds kFallbackTimeout{250};
  static constexpr std::chrono::milliseconds kReconnectInterval{200};
  // The longest wait for a key's increments on the way: an increment is at
  // most one batch behind the one being sent, and each batch has
  // kFallbackTimeout. Only a stalled sender thread makes a wait end here.
  static constexpr std::chrono::milliseconds kCountedWait = 4 * kFallbackTimeout;
  // The most increments queued; past it callers send their own.
  static constexpr size_t kMaxQueued = 65536;

  struct Queued {
    std::string key;
    int64_t window_start;
    int64_t amount;
    uint64_t ticket;  // of pending_
  };

  // Queues the increment for the sender; false when the queue is full or
  // closed.
  bool Enqueue(const std::string& key, int64_t window_start, int64_t amount);
  // The sender thread's loop: takes all that is queued and counts it, until
  // closed and nothing is left.
  void SendLoop();
  // Counts `batch` in Redis (or in memory, in fallback or where Redis failed),
  // then clears the marks. Sender thread only.
  void CountBatch(const std::vector<Queued>& batch);
  std::vector<redis::Args> IncrementCommands(const std::string& key, int64_t window_start,
                                             int64_t amount) const;
  errutil::Status RedisIncrementBy(const std::string& key, int64_t window_start, int64_t amount);
  errutil::Result<Counts> RedisGet(const std::string& key, int64_t current_window,
                                   int64_t previous_window);
  // Logs `err`, switches to memory and starts the reconnect loop unless it runs.
  void ShouldFallback(const errutil::Err& err);
  void ReconnectLoop();

  const std::shared_ptr<redis::Client> client_;
  const std::string prefix_key_ = "rate-limit";
  // Both set by Config, before any request.
  std::chrono::seconds window_length_{60};
  std::unique_ptr<MemoryCounter> fallback_counter_;
  std::atomic<bool> fallback_activated_{false};
  const logutil::Logger logger_;

  PendingIncrements pending_;
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::vector<Queued> queue_;  // guarded by queue_mu_, as are the flags below and sender_
  bool accepting_ = false;     // a sender runs and Close has not begun
  bool closing_ = false;
  bool sender_idle_ = false;  // the sender waits on queue_cv_
  std::thread sender_;

  std::mutex loop_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;  // guarded by loop_mu_, as is loop_
  std::thread loop_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_REDIS_COUNTER_H_
