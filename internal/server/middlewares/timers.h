#ifndef KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_TIMERS_H_
#define KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_TIMERS_H_

// One thread that runs callbacks at their due time. The timeout stage arms one per
// request, so a deadline costs an entry in a map, not a thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace kolvarine::middlewares {

class Timers {
 public:
  using Clock = std::chrono::steady_clock;
  using Id = uint64_t;

  Timers();
  ~Timers();
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  // Runs `callback` on the timer thread after `delay`.
  Id After(Clock::duration delay, std::function<void()> callback);
  // Drops a callback that has not started yet; one already running goes on, so a
  // callback must check for itself whether it is still wanted.
  void Cancel(Id id);

 private:
  void Loop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::pair<Clock::time_point, Id>, std::function<void()>> due_;
  std::map<Id, Clock::time_point> when_;
  Id next_id_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace kolvarine::middlewares

#endif  // KOLVARINE_INTERNAL_SERVER_MIDDLEWARES_TIMERS_H_
