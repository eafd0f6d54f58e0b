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
  std::lock_guard lock(queue_mu_);
  if (sender_.joinable() || closing_) return;
  accepting_ = true;
  sender_ = std::thread([this] { SendLoop(); });
}

std::string RedisCounter::RedisKey(const std::string& key, int64_t window_start) const {
  return fmt::format("{}:{{{}}}:{}", prefix_key_, key, window_start);
}

void RedisCounter::IncrementBy(const std::string& key, int64_t window_start, int64_t amount) {
  if (!fallback_activated_.load()) {
    if (Enqueue(key, window_start, amount)) return;
    auto done = RedisIncrementBy(key, window_start, amount);
    if (done) return;
    ShouldFallback(done.error());
  }
  fallback_counter_->IncrementBy(key, window_start, amount);
}

bool RedisCounter::Enqueue(const std::string& key, int64_t window_start, int64_t amount) {
  bool wake = false;
  {
    std::lock_guard lock(queue_mu_);
    if (!accepting_ || queue_.size() >= kMaxQueued) return false;
    // Marked under queue_mu_, so the sender clears a key's marks in their order.
    queue_.push_back(Queued{key, window_start, amount, pending_.Add(key)});
    wake = std::exchange(sender_idle_, false);
  }
  if (wake) queue_cv_.notify_one();
  return true;
}

void RedisCounter::SendLoop() {
  std::vector<Queued> batch;
  for (;;) {
    {
      std::unique_lock lock(queue_mu_);
      while (queue_.empty() && !closing_) {
        sender_idle_ = true;
        queue_cv_.wait(lock);
      }
      sender_idle_ = false;
      if (queue_.empty()) return;  // closing, and all sent
      batch.swap(queue_);
    }
    CountBatch(batch);
    batch.clear();
  }
}

void RedisCounter::CountBatch(const std::vector<Queued>& batch) {
  // Empty when the counter was in fallback already: then all goes to memory.
  std::vector<errutil::Status> in_redis;
  if (!fallback_activated_.load()) {
    std::vector<std::vector<redis::Args>> transactions;
    transactions.reserve(batch.size());
    for (const Queued& q : batch) {
      transactions.push_back(IncrementCommands(q.key, q.window_start, q.amount));
    }
    auto [ctx, cancel] = context::WithTimeout(context::Context::Background(), kFallbackTimeout);
    auto replies = client_->Transactions(ctx, transactions);
    cancel();
    if (replies.size() == batch.size()) {
      for (auto& r : replies) in_redis.push_back(CheckIncrement(std::move(r)));
    } else {
      in_redis.assign(batch.size(), Fail(errutil::Errorf("redis transaction failed: {} outcomes "
                                                         "for {} transactions",
                                                         replies.size(), batch.size())));
    }
  }
  bool warned = false;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!in_redis.empty()) {
      if (in_redis[i]) continue;
      if (!warned) ShouldFallback(in_redis[i].error());
      warned = true;
    }
    fallback_counter_->IncrementBy(batch[i].key, batch[i].window_start, batch[i].amount);
  }
  // Only now may the keys' next reads go ahead: their counts are in.
  for (const Queued& q : batch) pending_.Done(q.key, q.ticket);
}

void RedisCounter::AwaitCounted(const std::string& key) {
  pending_.Wait(key, std::chrono::steady_clock::now() + kCountedWait);
}

LimitCounter::Counts RedisCounter::Get(const std::string& key, int64_t current_window,
                                       int64_t previous_window) {
  pending_.Wait(key, std::chrono::steady_clock::now() + kCountedWait);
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
  if (fallback_activated_.exchange(true)) return;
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
  std::thread sender;
  {
    std::lock_guard lock(queue_mu_);
    accepting_ = false;
    closing_ = true;
    sender = std::move(sender_);
  }
  queue_cv_.notify_all();
  if (sender.joinable()) sender.join();

  std::thread loop;
  {
    std::lock_guard lock(loop_mu_);
    done_ = true;
    loop = std::move(loop_);
  }
  done_cv_.notify_all();
  if (loop.joinable()) loop.join();
}

}  // namespace kolvarine::ratelimit
