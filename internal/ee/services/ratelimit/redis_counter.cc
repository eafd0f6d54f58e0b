/*
 * Counts requests in Redis and turns to a MemoryCounter when a command fails. An increment goes
 * from IncrementBy into sent_, and Finish takes its outcome later on behalf of Get, AwaitCounted
 * or Close. A failure reaches ShouldFallback, which raises the flag that steers later calls to
 * memory and starts ReconnectLoop, which lowers it again. Config has to come before the first
 * request, since it creates the memory counter.
 */
#include "internal/ee/services/ratelimit/redis_counter.h"

#include <charconv>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kolvarine::ratelimit {

namespace {

using errutil::Err;
using errutil::Fail;
using errutil::Result;

// A count as Redis keeps it: decimal text, or nothing (no request yet).
Result<int64_t> ParseCount(const redis::Reply& reply) {
  if (reply.kind != redis::Reply::Kind::kString) return 0;
  int64_t n = 0;
  const char* end = reply.str.data() + reply.str.size();
  auto [ptr, ec] = std::from_chars(reply.str.data(), end, n);
  // Both tests are needed: from_chars reads "12a" as 12 without an error, and only the leftover
  // text shows that it is no integer.
  if (ec != std::errc() || ptr != end) return Fail(Err("not a decimal integer"));
  return n;
}

// The outcome of one increment's transaction.
errutil::Status CheckIncrement(Result<std::vector<redis::Reply>> replies) {
  if (!replies) return Fail(errutil::Wrap(replies.error(), "redis transaction failed"));
  if (replies->size() != 2) {
    return Fail(
        errutil::Errorf("redis transaction failed: {} replies, expected 2", replies->size()));
  }
  // In an executed transaction each command still has its own reply, so either one can be an error
  // while the other succeeded.
  if (auto incr = redis::AsInteger(std::move((*replies)[0])); !incr) {
    return Fail(errutil::Wrap(incr.error(), "redis incr failed"));
  }
  if (auto expire = redis::AsInteger(std::move((*replies)[1])); !expire) {
    return Fail(errutil::Wrap(expire.error(), "redis expire failed"));
  }
  return {};
}

}  // namespace

RedisCounter::RedisCounter(std::shared_ptr<redis::Client> client, logutil::Logger logger)
    : client_(std::move(client)), logger_(std::move(logger)) {}

RedisCounter::~RedisCounter() { Close(); }

void RedisCounter::Config(int /*request_limit*/, std::chrono::seconds window) {
  window_length_ = window;
  fallback_counter_ = std::make_unique<MemoryCounter>(window);
}

std::string RedisCounter::RedisKey(const std::string& key, int64_t window_start) const {
  // Doubled braces print one literal brace: key "k:" and window 1800000000 give
  // "rate-limit:{k:}:1800000000".
  return fmt::format("{}:{{{}}}:{}", prefix_key_, key, window_start);
}

void RedisCounter::IncrementBy(const std::string& key, int64_t window_start, int64_t amount) {
  if (!fallback_activated_.load()) {
    if (closed_.load()) {
      auto done = RedisIncrementBy(key, window_start, amount);
      if (done) return;
      ShouldFallback(done.error());
    } else {
      auto increment = std::make_shared<SentIncrement>(key, window_start, amount);
      // This context covers the sending alone; Finish gives the wait for the replies a context of
      // its own.
      auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), kFallbackTimeout);
      increment->transaction =
          client_->StartTransaction(ctx, IncrementCommands(key, window_start, amount));
      cancel();
      sent_.Add(std::move(increment));
      return;
    }
  }
  fallback_counter_->IncrementBy(key, window_start, amount);
}

void RedisCounter::Finish(const std::vector<std::shared_ptr<SentIncrement>>& increments,
                          std::optional<context::Clock::time_point> deadline) {
  for (const auto& increment : increments) {
    {
      // Held across the wait, so a second caller with the same increment blocks here until the
      // outcome is counted, then finds the transaction gone and moves on.
      std::lock_guard lock(increment->mu);
      if (!increment->transaction) continue;  // taken meanwhile
      auto [ctx, cancel] =
          context::WithDeadline(context::Context::Background(),
                                deadline.value_or(context::Clock::now() + kFallbackTimeout));
      auto outcome = CheckIncrement(increment->transaction->Wait(ctx));
      cancel();
      // Marks the outcome as taken while the lock is held, so a failed increment is added to
      // memory once, however many callers hold it.
      increment->transaction.reset();
      if (!outcome) {
        // Increments sent together fail together: the first failure tells.
        if (!fallback_activated_.load()) ShouldFallback(outcome.error());
        fallback_counter_->IncrementBy(increment->key, increment->window_start, increment->amount);
      }
    }
    // Only now may the key's next reads go ahead: its count is in.
    sent_.Remove(*increment);
  }
}

void RedisCounter::AwaitCounted(const std::string& key) { Finish(sent_.Of(key)); }

LimitCounter::Counts RedisCounter::Get(const std::string& key, int64_t current_window,
                                       int64_t previous_window) {
  // Comes before the flag is read: a failure found here raises the flag, and the read then goes to
  // memory, where the failed increment was put.
  Finish(sent_.Of(key));
  if (!fallback_activated_.load()) {
    auto counts = RedisGet(key, current_window, previous_window);
    if (counts) return *counts;
    ShouldFallback(counts.error());
  }
  return fallback_counter_->Get(key, current_window, previous_window);
}

std::vector<redis::Args> RedisCounter::IncrementCommands(const std::string& key,
                                                         int64_t window_start,
                                                         int64_t amount) const {
  const std::string k = RedisKey(key, window_start);
  // With a 60-second window the key lives 180 seconds past its last increment, which outlasts the
  // following window, where it is still read as the previous count. Sending both commands in one
  // transaction keeps a counted key from being left without an expiry.
  return {{"INCRBY", k, std::to_string(amount)},
          {"EXPIRE", k, std::to_string(3 * window_length_.count())}};
}

errutil::Status RedisCounter::RedisIncrementBy(const std::string& key, int64_t window_start,
                                               int64_t amount) {
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), kFallbackTimeout);
  auto replies = client_->Transaction(ctx, IncrementCommands(key, window_start, amount));
  cancel();
  return CheckIncrement(std::move(replies));
}

Result<LimitCounter::Counts> RedisCounter::RedisGet(const std::string& key, int64_t current_window,
                                                    int64_t previous_window) {
  auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), kFallbackTimeout);
  auto reply =
      client_->Do(ctx, {"MGET", RedisKey(key, current_window), RedisKey(key, previous_window)});
  cancel();
  if (!reply) return Fail(errutil::Wrap(reply.error(), "redis mget failed"));
  if (reply->kind != redis::Reply::Kind::kArray) {
    return Fail(Err("redis mget failed: the reply is not an array"));
  }
  const std::vector<redis::Reply>& values = reply->elements;
  if (values.size() != 2) {
    return Fail(errutil::Errorf("redis mget returned {} keys, expected 2", values.size()));
  }
  auto current = ParseCount(values[0]);
  if (!current) return Fail(errutil::Wrap(current.error(), "parsing current window count"));
  auto previous = ParseCount(values[1]);
  if (!previous) return Fail(errutil::Wrap(previous.error(), "parsing previous window count"));
  return Counts{*current, *previous};
}

void RedisCounter::ShouldFallback(const errutil::Err& err) {
  logger_.Warn("rate limit redis error, activating fallback", {{"error", err}});
  // The exchange lets one caller through per switch to memory; the others have logged their error
  // and leave.
  if (fallback_activated_.exchange(true)) return;
  // Held across the join below without a deadlock, because the loop lowers the flag only after its
  // last use of loop_mu_.
  std::lock_guard lock(loop_mu_);
  if (done_) return;
  // A loop that ran before has cleared the flag as its last step: it is ending.
  if (loop_.joinable()) loop_.join();
  loop_ = std::thread([this] { ReconnectLoop(); });
}

void RedisCounter::ReconnectLoop() {
  for (;;) {
    {
      std::unique_lock lock(loop_mu_);
      // Sleeps first, so the first PING goes out 200 ms after the failure; done_ cuts the sleep
      // short.
      if (done_cv_.wait_for(lock, kReconnectInterval, [this] { return done_; })) return;
    }
    auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), kFallbackTimeout);
    auto pong = client_->Do(ctx, {"PING"});
    cancel();
    if (pong) {
      fallback_activated_.store(false);
      logger_.Info("rate limit redis reconnected");
      return;
    }
  }
}

void RedisCounter::Close() {
  // Set before the outcomes are taken, so that increments arriving from now on wait for
  // themselves. Finish may still start a reconnect loop, which is why done_ is set only after it.
  closed_.store(true);
  // Also those an IncrementBy that ran alongside an earlier Close added.
  Finish(sent_.All(), context::Clock::now() + kFallbackTimeout);
  std::thread loop;
  {
    std::lock_guard lock(loop_mu_);
    done_ = true;
    // Moved out so that the join runs without loop_mu_, which the loop needs to see done_. A
    // repeated Close finds an empty thread and joins nothing.
    loop = std::move(loop_);
  }
  done_cv_.notify_all();
  if (loop.joinable()) loop.join();
}

}  // namespace kolvarine::ratelimit
