#ifndef KOLVARINE_INTERNAL_SERVER_SERVER_STATE_H_
#define KOLVARINE_INTERNAL_SERVER_SERVER_STATE_H_

// What the server shares with its connections. Owned jointly by the server and
// its sessions, so that a session finishing late never reaches into a server
// that is gone. Every member is safe to use from any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "internal/libs/logutil/logger.h"
#include "internal/server/handler_pool.h"
#include "internal/server/http.h"
#include "internal/server/memory_budget.h"
#include "internal/server/options.h"

namespace kolvarine::server {

struct ServerState {
  // `o` with its defaults resolved (io_threads, max_connections).
  ServerState(const ServerOptions& o, Application a, const logutil::Logger& l)
      : options(o),
        app(std::move(a)),
        logger(l),
        pool(o.handler_threads, o.max_queued, o.handler_spin),
        budget(o.buffer_limit) {}

  const ServerOptions options;
  const Application app;
  const logutil::Logger logger;
  HandlerPool pool;
  MemoryBudget budget;
  // Set once shutdown begins: answers close their connection, idle ones close.
  std::atomic<bool> stopping{false};

  // Open connections, and handlers that have not returned (also those whose
  // answer went out already, such as after a 504).
  std::atomic<size_t> connections{0};
  std::atomic<size_t> running{0};

  void Opened() { connections.fetch_add(1); }
  void Closed() { Decrement(connections); }
  void Started() { running.fetch_add(1); }
  void Finished() { Decrement(running); }

  // Waits until no connection is open and no handler runs, or until `until`.
  bool WaitIdle(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    return idle_.wait_until(lock, until,
                            [this] { return connections.load() == 0 && running.load() == 0; });
  }

 private:
  // Only a stopping server has a waiter to wake.
  void Decrement(std::atomic<size_t>& n) {
    if (n.fetch_sub(1) == 1 && stopping.load()) {
      { std::lock_guard lock(mu_); }
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable idle_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_SERVER_STATE_H_
