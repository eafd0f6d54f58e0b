#ifndef KOLVARINE_CMD_KOLVARINE_SIGNALS_H_
#define KOLVARINE_CMD_KOLVARINE_SIGNALS_H_

// SIGINT and SIGTERM are blocked in every thread (blocked before the first thread
// starts, so every later thread inherits the mask) and taken by one watcher thread
// with sigtimedwait. Nothing runs in a signal handler.

#include <chrono>
#include <string>
#include <thread>

#include "cmd/kolvarine/stop_channel.h"

namespace kolvarine::main {

// Blocks SIGINT and SIGTERM in the calling thread. Call before any thread starts.
void BlockStopSignals();

// The name the run reports for a stop signal: "interrupt", "terminated".
std::string SignalName(int signo);

// Waits for the first SIGINT or SIGTERM, sends an error named after it to `stop`,
// and ends. Later signals stay blocked, so they are absorbed and change nothing.
// Destroying the watcher before a signal came ends it too.
class SignalWatcher {
 public:
  explicit SignalWatcher(StopChannel& stop,
                         std::chrono::milliseconds poll = std::chrono::milliseconds(100));
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  std::jthread thread_;
};

}  // namespace kolvarine::main

#endif  // KOLVARINE_CMD_KOLVARINE_SIGNALS_H_
