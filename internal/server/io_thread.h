#ifndef KOLVARINE_INTERNAL_SERVER_IO_THREAD_H_
#define KOLVARINE_INTERNAL_SERVER_IO_THREAD_H_

// One I/O thread of the server: its own event loop (an io_context run by this
// thread alone, so its connections need no strand and share no lock with other
// I/O threads), the list of its connections, the timers that requests on the
// handler pool arm for it, and a sweep that closes connections whose read or
// write time has run out.

#include <chrono>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/libs/logutil/logger.h"
#include "internal/server/connection_list.h"
#include "internal/server/deadline_list.h"

namespace kolvarine::server {

class IoThread {
 public:
  // `sweep_every`: how often connections are checked against their deadlines.
  IoThread(const logutil::Logger& logger, std::chrono::milliseconds sweep_every);
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context() { return ioc_; }
  // This thread only.
  ConnectionList& connections() { return connections_; }
  // Any thread.
  DeadlineList& deadlines() { return deadlines_; }

  // Starts the thread; Stop ends its loop (what is queued is dropped) and joins.
  void Start();
  void Stop();

 private:
  void Run();
  void Sweep();

  const logutil::Logger& logger_;
  const std::chrono::milliseconds sweep_every_;
  boost::asio::io_context ioc_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  DeadlineList deadlines_;
  ConnectionList connections_;
  boost::asio::steady_timer sweep_;
  std::thread thread_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_IO_THREAD_H_
