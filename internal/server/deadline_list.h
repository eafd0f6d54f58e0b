#ifndef KOLVARINE_INTERNAL_SERVER_DEADLINE_LIST_H_
#define KOLVARINE_INTERNAL_SERVER_DEADLINE_LIST_H_

// The Timers of one I/O thread: callbacks run on that thread at their time. Any
// thread may add and cancel entries (under `mu_`); one Asio timer serves them all
// and is set again only when an entry earlier than all others arrives, which with
// one request time-out for every route is rare. So a request on the handler pool
// arms its deadline without waking any thread.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/server/http.h"

namespace kolvarine::server {

class DeadlineList final : public Timers {
 public:
  explicit DeadlineList(boost::asio::io_context& ioc);
  DeadlineList(const DeadlineList&) = delete;
  DeadlineList& operator=(const DeadlineList&) = delete;

  Handle At(Clock::time_point at, std::function<void()> callback) override;
  void Cancel(const Handle& handle) override;

 private:
  struct Entry {
    Clock::time_point at;
    uint64_t id;
    std::function<void()> callback;
  };
  // On the I/O thread.
  void Arm();
  void Fire();

  boost::asio::io_context& ioc_;
  boost::asio::steady_timer timer_;  // the I/O thread only
  std::mutex mu_;
  std::deque<Entry> entries_;                           // by (at, id); mu_
  uint64_t next_id_ = 1;                                // mu_
  Clock::time_point armed_ = Clock::time_point::max();  // mu_: what timer_ is set for
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_DEADLINE_LIST_H_
