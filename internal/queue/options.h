#ifndef KOLVARINE_INTERNAL_QUEUE_OPTIONS_H_
#define KOLVARINE_INTERNAL_QUEUE_OPTIONS_H_

// What a producer may ask of one task, and how the worker pool runs.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/libs/logutil/logger.h"

namespace kolvarine::queue {

// Unset options take the defaults below.
struct EnqueueOpts {
  // Attempts after the first that fails; then the task is archived. Negative
  // counts as 0.
  std::optional<int> maxRetry{};
  // How long one attempt may run; the handler's context ends then.
  std::optional<std::chrono::milliseconds> timeout{};
  // No attempt runs after this time.
  std::optional<std::chrono::system_clock::time_point> deadline{};
  // While a task with the same name and payload is queued or running (and for
  // at most this long after it is due), an equal task is refused.
  std::optional<std::chrono::milliseconds> uniqueDuration{};
  // The queue to put the task in ("default").
  std::optional<std::string> queue{};
  // Run at this time, or this long from now (the later of the two options given
  // wins, as they are applied in this order).
  std::optional<std::chrono::system_clock::time_point> processAt{};
  std::optional<std::chrono::milliseconds> processIn{};
  // How long a completed task is kept in Redis (not at all by default).
  std::optional<std::chrono::milliseconds> retention{};
};

inline EnqueueOpts WithMaxRetry(int n) { return EnqueueOpts{.maxRetry = n}; }

inline constexpr int kDefaultMaxRetry = 25;
// The time an attempt may take when a task sets neither timeout nor deadline.
inline constexpr std::chrono::minutes kDefaultTimeout{30};
inline constexpr int kDefaultConcurrency = 10;

// The wait before the next attempt of a task that failed `retried` times before
// (0 for the first failure): 10 s, doubling up to an hour, plus up to a tenth of
// random spread so that tasks that failed together do not come back together.
std::chrono::milliseconds DefaultRetryDelay(int retried);

struct ServerConfig {
  // Tasks handled at once; 0 or less means 10.
  int Concurrency = 0;
  // The pool's own log lines below this level are dropped.
  logutil::Level LogLevel = logutil::Level::kInfo;

  // The settings below suit production; tests shorten them.
  // Queues served, in order of preference; empty means "default" alone.
  std::vector<std::string> Queues{};
  // At shutdown, how long running handlers may go on before their context is
  // cancelled. Tasks that do not finish are handed back for another worker.
  std::chrono::milliseconds ShutdownTimeout{8000};
  // A held task whose worker has not renewed it for this long is taken over by
  // another worker, and the lost attempt counts as failed.
  std::chrono::milliseconds Lease{30000};
  // How often scheduled tasks and retries are checked for their time.
  std::chrono::milliseconds ForwardInterval{1000};
  // Longest wait of one read for new tasks (below the client's I/O time-out).
  std::chrono::milliseconds FetchBlock{1000};
  // Replaces DefaultRetryDelay.
  std::function<std::chrono::milliseconds(int retried)> RetryDelay{};
};

}  // namespace kolvarine::queue

#endif  // KOLVARINE_INTERNAL_QUEUE_OPTIONS_H_
