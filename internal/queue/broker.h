#ifndef KOLVARINE_INTERNAL_QUEUE_BROKER_H_
#define KOLVARINE_INTERNAL_QUEUE_BROKER_H_

// The queue's operations on Redis, one round trip each (keys.h has the layout).
// Stateless apart from the client: safe to use from any number of threads.
//
// A task's way: Enqueue puts it on the stream (or in the scheduled set, from
// which Forward moves it when its time comes). Fetch delivers it to one
// consumer, where it stays pending until Complete, Retry or Archive ends the
// attempt. Extend keeps a held task's lease fresh; ClaimExpired takes over the
// tasks whose lease ran out (their worker died). ReleaseConsumer returns the
// tasks a stopping worker still holds to the stream without counting an attempt.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"
#include "internal/queue/keys.h"
#include "internal/queue/message.h"

namespace kolvarine::queue {

// Archived tasks are kept for inspection: the newest ones, for a while.
inline constexpr int64_t kArchiveMaxSize = 10000;
inline constexpr std::chrono::hours kArchiveMaxAge{24 * 90};

// One delivered stream entry.
struct Delivery {
  std::string queue;
  std::string entryId;
  std::string message;  // the task message's text
};

// Enqueue of a unique task whose lock another task holds.
class DuplicateTaskError final : public errutil::ErrorBase {
 public:
  std::string Text() const override { return "task already exists"; }
};

class Broker {
 public:
  Broker(std::shared_ptr<redis::Client> client, std::string key_prefix)
      : client_(std::move(client)), keys_(std::move(key_prefix)) {}

  const Keys& keys() const { return keys_; }

  // To the stream when `run_at_ms` is 0, else to the scheduled set. With a
  // `unique_ttl_ms` above 0 the task's lock (message.uniqueKey) is taken first;
  // a lock held by another task fails with DuplicateTaskError.
  errutil::Status Enqueue(const context::Context& ctx, const TaskMessage& message,
                          int64_t run_at_ms, int64_t unique_ttl_ms);

  // Creates the stream and its consumer group unless they exist.
  errutil::Status EnsureGroup(const context::Context& ctx, std::string_view queue);

  // At most one new entry of each queue for `consumer`, waiting up to `block`
  // when there is none; empty after the wait. A missing group is created.
  errutil::Result<std::vector<Delivery>> Fetch(const context::Context& ctx,
                                               const std::vector<std::string>& queues,
                                               std::string_view consumer,
                                               std::chrono::milliseconds block);

  // The ends of an attempt. Each is false when the entry was no longer pending
  // (its lease ran out and another worker took it over); nothing changes then.
  // Complete keeps the message until `now_ms` + its retention, when it has one,
  // and releases its unique lock.
  errutil::Result<bool> Complete(const context::Context& ctx, const Delivery& delivery,
                                 const TaskMessage& message, int64_t now_ms);
  // The next attempt at `at_ms`, with `updated` (retried count, last error).
  errutil::Result<bool> Retry(const context::Context& ctx, const Delivery& delivery,
                              const TaskMessage& updated, int64_t at_ms);
  // Archives `message_text` (the updated message, or the raw text of one that
  // cannot be read) and releases the unique lock `unique_key` held by `task_id`.
  errutil::Result<bool> Archive(const context::Context& ctx, const Delivery& delivery,
                                std::string_view message_text, std::string_view unique_key,
                                std::string_view task_id, int64_t now_ms);

  // Renews the lease of entries that `consumer` holds.
  errutil::Status Extend(const context::Context& ctx, std::string_view queue,
                         std::string_view consumer, const std::vector<std::string>& entry_ids);
  // Takes over, for `consumer`, up to `count` entries whose lease ran out
  // (pending longer than `lease` without renewal).
  errutil::Result<std::vector<Delivery>> ClaimExpired(const context::Context& ctx,
                                                      std::string_view queue,
                                                      std::string_view consumer,
                                                      std::chrono::milliseconds lease, int count);
  // Moves scheduled tasks and retries whose time has come to the stream.
  errutil::Result<int64_t> Forward(const context::Context& ctx, std::string_view queue,
                                   int64_t now_ms);
  // Returns everything pending for `consumer` and removes it from the group.
  errutil::Result<int64_t> ReleaseConsumer(const context::Context& ctx, std::string_view queue,
                                           std::string_view consumer);
  // Drops completed tasks past their retention and archived ones past their age.
  errutil::Status Trim(const context::Context& ctx, std::string_view queue, int64_t now_ms);

 private:
  std::shared_ptr<redis::Client> client_;
  Keys keys_;
};

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_BROKER_H_
