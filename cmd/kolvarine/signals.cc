#include "cmd/kolvarine/signals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace kolvarine::main {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string SignalName(int signo) {
  switch (signo) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(signo);
  }
}

SignalWatcher::SignalWatcher(StopChannel& stop, std::chrono::milliseconds poll)
    : thread_([&stop, poll](std::stop_token token) {
        sigset_t set = StopSignals();
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(poll.count() / 1000);
        wait.tv_nsec = static_cast<long>((poll.count() % 1000) * 1000000);
        while (!token.stop_requested()) {
          int signo = sigtimedwait(&set, nullptr, &wait);
          if (signo > 0) {
            stop.Send(errutil::Err(SignalName(signo)));
            return;
          }
          // EAGAIN: no signal within `poll`; EINTR: another signal; both wait again.
        }
      }) {}

SignalWatcher::~SignalWatcher() {
  thread_.request_stop();
  thread_.join();
}

}  // namespace kolvarine::main
