/*
 * Turns queue operations into Redis stream and sorted-set commands, using scripts where several
 * changes belong together. Complete, Retry and Archive run the same Finish script and differ in
 * the keys and arguments they hand it. Fetch and ClaimExpired share the readers that turn entry
 * lists into deliveries, whose entry ids the later calls refer to. Redis errors come back as
 * failed results, except BUSYGROUP and NOGROUP where a method takes them as a normal state. The
 * current time comes from the caller; no clock is read here.
 */
#include "internal/queue/broker.h"

#include <algorithm>

#include "internal/queue/scripts.h"

namespace kolvarine::queue {

using errutil::Err;
using errutil::Fail;
using errutil::Result;
using errutil::Status;
using redis::Reply;

namespace {

// The most entries one run of the Forward script is asked to move; a smaller count tells the loop
// in Forward that the set has no more due.
constexpr int kForwardBatch = 100;

std::string Number(int64_t n) { return std::to_string(n); }

// False for an error that holds no server reply, such as a lost connection, so callers pass that
// on as a failure.
bool HasCode(const Err& err, std::string_view code) {
  const auto* server = err.As<redis::ServerError>();
  return server != nullptr && server->Code() == code;
}

Err UnexpectedReply(std::string_view command) {
  return errutil::Errorf("queue: unexpected reply to {}", command);
}

// The message field of one entry ([id, [field, value, ...]]); empty when the
// entry has none (it was deleted meanwhile).
Result<Delivery> ReadEntry(const Reply& entry, std::string_view queue, std::string_view command) {
  if (entry.kind != Reply::Kind::kArray || entry.elements.size() != 2 ||
      entry.elements[0].kind != Reply::Kind::kString) {
    return Fail(UnexpectedReply(command));
  }
  Delivery d{std::string(queue), entry.elements[0].str, {}};
  const Reply& fields = entry.elements[1];
  if (fields.kind == Reply::Kind::kArray) {
    // Fields come as name, value, name, value; the bound skips a last name without a value.
    for (size_t i = 0; i + 1 < fields.elements.size(); i += 2) {
      if (fields.elements[i].str == kMessageField) d.message = fields.elements[i + 1].str;
    }
  }
  return d;
}

// Appends the entries of an entry list to `out`.
Status ReadEntries(const Reply& entries, std::string_view queue, std::string_view command,
                   std::vector<Delivery>& out) {
  if (entries.kind != Reply::Kind::kArray) return Fail(UnexpectedReply(command));
  // One malformed entry fails the whole list: entries read before it stay in `out`, but both
  // callers then return the error.
  for (const Reply& e : entries.elements) {
    auto d = ReadEntry(e, queue, command);
    if (!d) return Fail(d.error());
    out.push_back(std::move(*d));
  }
  return {};
}

// Reads the Finish script's answer: 1 means this call ended the attempt, another number that the
// entry was no longer pending. A Redis failure stays an error, so callers can tell the two apart.
Result<bool> Ended(Result<Reply> reply) {
  auto n = redis::AsInteger(std::move(reply));
  if (!n) return Fail(n.error());
  return *n == 1;
}

}  // namespace

Status Broker::Enqueue(const context::Context& ctx, const TaskMessage& message, int64_t run_at_ms,
                       int64_t unique_ttl_ms) {
  std::vector<std::string> keys{keys_.Stream(message.queue), keys_.Scheduled(message.queue)};
  // The lock's key is sent only with a lifetime; a message that has a uniqueKey but no ttl takes
  // no lock.
  if (unique_ttl_ms > 0) keys.push_back(message.uniqueKey);
  auto added = redis::AsInteger(scripts::Enqueue().Run(
      *client_, ctx, keys,
      {EncodeMessage(message), Number(run_at_ms), message.id, Number(unique_ttl_ms)}));
  if (!added) return Fail(added.error());
  // A type of its own lets callers tell a duplicate from a Redis failure.
  if (*added == 0) return Fail(Err(std::make_shared<DuplicateTaskError>()));
  return {};
}

Status Broker::EnsureGroup(const context::Context& ctx, std::string_view queue) {
  // From the stream's start, so that tasks added before the group are read too.
  auto created =
      client_->Do(ctx, {"XGROUP", "CREATE", keys_.Stream(queue), kGroup, "0", "MKSTREAM"});
  // BUSYGROUP means the group already exists, so repeated calls, or two workers starting at once,
  // succeed.
  if (!created && !HasCode(created.error(), "BUSYGROUP")) return Fail(created.error());
  return {};
}

Result<std::vector<Delivery>> Broker::Fetch(const context::Context& ctx,
                                            const std::vector<std::string>& queues,
                                            std::string_view consumer,
                                            std::chrono::milliseconds block) {
  // COUNT applies to each stream, so three queues can give three deliveries. Redis takes a BLOCK
  // of 0 as a wait without limit.
  redis::Args command{"XREADGROUP", "GROUP", kGroup,  std::string(consumer),
                      "COUNT",      "1",     "BLOCK", Number(block.count()),
                      "STREAMS"};
  for (const auto& q : queues) command.push_back(keys_.Stream(q));
  // The command wants all keys first, then one id for each: queues a and b end it with key a, key
  // b, ">", ">". The ">" asks for entries not yet delivered to any consumer of the group.
  command.insert(command.end(), queues.size(), ">");
  auto reply = client_->Do(ctx, command);
  // One missing group fails the whole read, so every queue is ensured before the single second
  // try; if that fails too, its error is returned.
  if (!reply && HasCode(reply.error(), "NOGROUP")) {
    for (const auto& q : queues) KV_RETURN_IF_ERROR(EnsureGroup(ctx, q));
    reply = client_->Do(ctx, command);
  }
  if (!reply) return Fail(reply.error());
  std::vector<Delivery> out;
  // Redis answers nil, not an empty array, when the wait ends without an entry.
  if (reply->IsNil()) return out;
  if (reply->kind != Reply::Kind::kArray) return Fail(UnexpectedReply("XREADGROUP"));
  for (const Reply& stream : reply->elements) {
    if (stream.kind != Reply::Kind::kArray || stream.elements.size() != 2) {
      return Fail(UnexpectedReply("XREADGROUP"));
    }
    // The reply names streams by key, while a delivery carries the queue's name, from which the
    // later calls build their keys again.
    auto it = std::find_if(queues.begin(), queues.end(), [&](const std::string& q) {
      return keys_.Stream(q) == stream.elements[0].str;
    });
    if (it == queues.end()) return Fail(UnexpectedReply("XREADGROUP"));
    KV_RETURN_IF_ERROR(ReadEntries(stream.elements[1], *it, "XREADGROUP", out));
  }
  return out;
}

Result<bool> Broker::Complete(const context::Context& ctx, const Delivery& delivery,
                              const TaskMessage& message, int64_t now_ms) {
  std::vector<std::string> keys{keys_.Stream(delivery.queue), keys_.Completed(delivery.queue)};
  if (!message.uniqueKey.empty()) keys.push_back(message.uniqueKey);
  // With `now_ms` 1000000 and a retention of 60000 this is 1060000, the score that Trim later
  // compares with the time. 0 stands for keeping nothing, and the message text is then sent empty.
  int64_t keep_until = message.retentionMs > 0 ? now_ms + message.retentionMs : 0;
  return Ended(scripts::Finish().Run(
      *client_, ctx, keys,
      {delivery.entryId, keep_until > 0 ? delivery.message : std::string(), Number(keep_until), "0",
       keep_until > 0 ? Number(now_ms) : "0", message.id}));
}

Result<bool> Broker::Retry(const context::Context& ctx, const Delivery& delivery,
                           const TaskMessage& updated, int64_t at_ms) {
  // No unique key is passed, unlike in Complete and Archive, since the task is not over. The time
  // is raised to at least 1 because a 0 in this place is what Complete sends to keep nothing.
  return Ended(scripts::Finish().Run(*client_, ctx,
                                     {keys_.Stream(delivery.queue), keys_.Retry(delivery.queue)},
                                     {delivery.entryId, EncodeMessage(updated),
                                      Number(std::max<int64_t>(at_ms, 1)), "0", "0", updated.id}));
}

Result<bool> Broker::Archive(const context::Context& ctx, const Delivery& delivery,
                             std::string_view message_text, std::string_view unique_key,
                             std::string_view task_id, int64_t now_ms) {
  std::vector<std::string> keys{keys_.Stream(delivery.queue), keys_.Archived(delivery.queue)};
  if (!unique_key.empty()) keys.emplace_back(unique_key);
  // 90 days are 7776000000 ms; archived entries are scored by the time they were archived, so
  // lower scores than this are too old. Trim uses the same limit.
  int64_t cutoff =
      now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(kArchiveMaxAge).count();
  return Ended(scripts::Finish().Run(
      *client_, ctx, keys,
      {delivery.entryId, std::string(message_text), Number(std::max<int64_t>(now_ms, 1)),
       Number(kArchiveMaxSize), Number(cutoff), std::string(task_id)}));
}

Status Broker::Extend(const context::Context& ctx, std::string_view queue,
                      std::string_view consumer, const std::vector<std::string>& entry_ids) {
  // XCLAIM needs at least one id, so an empty list must not be sent.
  if (entry_ids.empty()) return {};
  // Claiming an entry resets its idle time, which is what ClaimExpired compares with the lease.
  // The minimum idle time of 0 lets even a recently renewed entry be claimed again.
  redis::Args command{"XCLAIM", keys_.Stream(queue), kGroup, std::string(consumer), "0"};
  command.insert(command.end(), entry_ids.begin(), entry_ids.end());
  // Returns ids without the messages and leaves the entries' delivery counters as they are.
  command.push_back("JUSTID");
  auto reply = client_->Do(ctx, command);
  if (!reply) return Fail(reply.error());
  return {};
}

Result<std::vector<Delivery>> Broker::ClaimExpired(const context::Context& ctx,
                                                   std::string_view queue,
                                                   std::string_view consumer,
                                                   std::chrono::milliseconds lease, int count) {
  std::vector<Delivery> out;
  std::string cursor = "0-0";
  // Each pass asks only for what is still wanted: with `count` 10 and 4 found, the next asks for
  // 6. A pass may find fewer, or none, before the end of the pending list, so only the cursor
  // "0-0" ends the search early.
  while (static_cast<int>(out.size()) < count) {
    auto reply = client_->Do(ctx, {"XAUTOCLAIM", keys_.Stream(queue), kGroup, std::string(consumer),
                                   Number(lease.count()), cursor, "COUNT",
                                   Number(count - static_cast<int>(out.size()))});
    // Without a group nothing was ever delivered, so nothing can have expired.
    if (!reply && HasCode(reply.error(), "NOGROUP")) return out;
    if (!reply) return Fail(reply.error());
    if (reply->kind != Reply::Kind::kArray || reply->elements.size() < 2) {
      return Fail(UnexpectedReply("XAUTOCLAIM"));
    }
    KV_RETURN_IF_ERROR(ReadEntries(reply->elements[1], queue, "XAUTOCLAIM", out));
    cursor = reply->elements[0].str;
    if (cursor == "0-0") break;
  }
  return out;
}

Result<int64_t> Broker::Forward(const context::Context& ctx, std::string_view queue,
                                int64_t now_ms) {
  int64_t moved = 0;
  for (const std::string& from : {keys_.Scheduled(queue), keys_.Retry(queue)}) {
    for (;;) {
      auto n = redis::AsInteger(scripts::Forward().Run(*client_, ctx, {keys_.Stream(queue), from},
                                                       {Number(now_ms), Number(kForwardBatch)}));
      if (!n) return Fail(n.error());
      moved += *n;
      // With 250 entries due the runs move 100, 100 and 50, and the last ends the loop. Exactly
      // 100 due takes a second run that moves none.
      if (*n < kForwardBatch) break;
    }
  }
  return moved;
}

Result<int64_t> Broker::ReleaseConsumer(const context::Context& ctx, std::string_view queue,
                                        std::string_view consumer) {
  auto n = redis::AsInteger(scripts::ReleaseConsumer().Run(*client_, ctx, {keys_.Stream(queue)},
                                                           {std::string(consumer)}));
  // No group means nothing is pending, so there is nothing to return to the stream.
  if (!n && HasCode(n.error(), "NOGROUP")) return 0;
  return n;
}

Status Broker::Trim(const context::Context& ctx, std::string_view queue, int64_t now_ms) {
  int64_t cutoff =
      now_ms - std::chrono::duration_cast<std::chrono::milliseconds>(kArchiveMaxAge).count();
  // The "(" makes a bound exclusive, so an entry scored exactly at the limit stays. The last
  // command works by rank, oldest first: of 10003 archived entries, rank -10001 is the third, so
  // three go and the newest 10000 stay. With 10000 or fewer the range is empty.
  auto replies = client_->Pipeline(
      ctx, {{"ZREMRANGEBYSCORE", keys_.Completed(queue), "-inf", "(" + Number(now_ms)},
            {"ZREMRANGEBYSCORE", keys_.Archived(queue), "-inf", "(" + Number(cutoff)},
            {"ZREMRANGEBYRANK", keys_.Archived(queue), "0", Number(-kArchiveMaxSize - 1)}});
  if (!replies) return Fail(replies.error());
  // The pipeline can succeed while a single command in it failed, so the replies are checked one
  // by one.
  for (auto& r : *replies) KV_RETURN_IF_ERROR(redis::CheckReply(std::move(r)));
  return {};
}

}  // namespace kolvarine::queue
