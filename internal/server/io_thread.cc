#include "internal/server/io_thread.h"

#include <exception>

#include "internal/server/session.h"

namespace kolvarine::server {

IoThread::IoThread(const logutil::Logger& logger, std::chrono::milliseconds sweep_every)
    : logger_(logger),
      sweep_every_(sweep_every),
      work_(boost::asio::make_work_guard(ioc_)),
      deadlines_(ioc_),
      sweep_(ioc_) {}

IoThread::~IoThread() { Stop(); }

void IoThread::Start() {
  if (thread_.joinable()) return;
  Sweep();
  thread_ = std::thread([this] { Run(); });
}

void IoThread::Stop() {
  work_.reset();
  ioc_.stop();
  if (thread_.joinable()) thread_.join();
}

void IoThread::Run() {
  // A failure escaping a completion handler ends that handler's work, not the
  // thread: the connection it belonged to has lost its pending operation and goes
  // once nothing holds it.
  for (;;) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      logger_.Error("HTTP connection failed", {{"error", e.what()}});
    } catch (...) {
      logger_.Error("HTTP connection failed", {{"error", "unknown exception"}});
    }
  }
}

void IoThread::Sweep() {
  auto now = std::chrono::steady_clock::now();
  for (Session* s : connections_.All()) s->CheckDeadline(now);
  sweep_.expires_after(sweep_every_);
  sweep_.async_wait([this](boost::system::error_code ec) {
    if (!ec) Sweep();
  });
}

}  // namespace kolvarine::server
