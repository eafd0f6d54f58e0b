#ifndef KOLVARINE_INTERNAL_QUEUE_KEYS_H_
#define KOLVARINE_INTERNAL_QUEUE_KEYS_H_

// Where the queue keeps its tasks in Redis. With P the service's key prefix
// ("kolvarine:queue" unless the service is told otherwise) and Q a queue name:
//
//   {P}:Q:stream     stream of the tasks ready to run, read through the consumer
//                    group "workers"; each entry has one field "t", the task
//                    message. An entry stays in the group's pending list from
//                    delivery until the worker acknowledges it (and deletes it);
//                    an entry idle in that list longer than a lease belongs to a
//                    worker that is gone, and another worker claims it.
//   {P}:Q:scheduled  sorted set: task message -> time to run (Unix ms)
//   {P}:Q:retry      sorted set: task message -> time of the next attempt (Unix ms)
//   {P}:Q:archived   sorted set: task message (with its last error) -> when it was
//                    archived (Unix ms); the newest 10000, for 90 days
//   {P}:Q:completed  sorted set: task message -> end of its retention (Unix ms)
//   {P}:Q:unique:<task name>:<SHA-256 of the payload, hex>
//                    string: the id of the task that holds the uniqueness lock,
//                    expiring after the task's unique duration
//
// Every key begins with the hash tag {P}: on a Redis cluster all of them live in
// one hash slot, so each script and each multi-stream read touches one node.
// Task messages are JSON objects (message.h).

#include <string>
#include <string_view>

namespace kolvarine::queue {

inline constexpr char kDefaultKeyPrefix[] = "kolvarine:queue";
inline constexpr char kDefaultQueue[] = "default";
// The consumer group every worker reads through.
inline constexpr char kGroup[] = "workers";
// The one field of a stream entry.
inline constexpr char kMessageField[] = "t";

class Keys {
 public:
  explicit Keys(std::string prefix) : tag_("{" + std::move(prefix) + "}:") {}

  std::string Stream(std::string_view queue) const { return Key(queue, "stream"); }
  std::string Scheduled(std::string_view queue) const { return Key(queue, "scheduled"); }
  std::string Retry(std::string_view queue) const { return Key(queue, "retry"); }
  std::string Archived(std::string_view queue) const { return Key(queue, "archived"); }
  std::string Completed(std::string_view queue) const { return Key(queue, "completed"); }
  // The lock of a unique task: its name and the SHA-256 of its payload.
  std::string Unique(std::string_view queue, std::string_view task, std::string_view payload) const;

 private:
  std::string Key(std::string_view queue, std::string_view kind) const;
  std::string tag_;
};

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_KEYS_H_
