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
// Increments do not wait for Redis. IncrementBy sends its MULTI/INCRBY/EXPIRE/
// EXEC transaction (over a connection shared with other callers, so that
// concurrent callers' commands travel together) and returns; whoever needs the
// key's counts first takes the outcome: a later request of the client (Get),
// or the request that made the increment, before its answer goes out
// (AwaitCounted). Either waits at most 250 ms for it. An increment that failed
// goes to memory (after the WARN line) before anyone reads the key's counts,
// so no count is lost, and a later request reads counts that include the
// earlier one's, as if the increment had been made in place. Other keys never
// wait for each other. Once the counter is closed, IncrementBy waits for its
// own outcome.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/ee/services/ratelimit/limiter.h"
#include "internal/ee/services/ratelimit/memory_counter.h"
#include "internal/ee/services/ratelimit/sent_increments.h"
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

  void Config(int request_limit, std::chrono::seconds window) override;
  // Any thread; returns once the increment is sent, unless the counter is closed.
  void IncrementBy(const std::string& key, int64_t window_start, int64_t amount) override;
  // Any thread; takes the outcomes of the key's increments on the way first.
  Counts Get(const std::string& key, int64_t current_window, int64_t previous_window) override;
  // Any thread.
  void AwaitCounted(const std::string& key) override;

  // Takes the outcome of every increment on the way (within 250 ms in all),
  // then ends the reconnect loop (waiting for it) and starts no other. Later
  // increments wait for their own outcome; counting goes on in memory if it
  // was there. Idempotent.
  void Close();
  // Whether counts are kept in memory now.
  bool IsFallbackActivated() const { return fallback_activated_.load(); }

  // The Redis key of `key` in the window starting at `window_start`.
  std::string RedisKey(const std::string& key, int64_t window_start) const;

 private:
  static constexpr std::chrono::milliseconds kFallbackTimeout{250};
  static constexpr std::chrono::milliseconds kReconnectInterval{200};

  // Takes the outcomes of `increments` (each waits until `deadline`, or
  // kFallbackTimeout from when it is taken when there is none); a failed one is
  // counted in memory.
  void Finish(const std::vector<std::shared_ptr<SentIncrement>>& increments,
              std::optional<context::Clock::time_point> deadline = std::nullopt);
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

  SentIncrements sent_;
  std::atomic<bool> closed_{false};

  std::mutex loop_mu_;
  std::condition_variable done_cv_;
  bool done_ = false;  // guarded by loop_mu_, as is loop_
  std::thread loop_;
};

}  // namespace kolvarine::ratelimit

#endif  // KOLVARINE_INTERNAL_EE_SERVICES_RATELIMIT_REDIS_COUNTER_H_
