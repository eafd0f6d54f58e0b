#ifndef KOLVARINE_CMD_KOLVARINE_E2E_CHILD_PROCESS_H_
#define KOLVARINE_CMD_KOLVARINE_E2E_CHILD_PROCESS_H_

// For the end-to-end tests: the real program run as a child process, with an
// environment of the test's choosing and its standard output (and error) read line
// by line on a thread of its own.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/libs/errutil/err.h"

namespace kolvarine::e2e {

class ChildProcess {
 public:
  // Starts `path` with `args` and exactly `env` ("KEY=value" entries) as its
  // environment.
  static errutil::Result<std::unique_ptr<ChildProcess>> Start(
      const std::string& path, const std::vector<std::string>& env,
      const std::vector<std::string>& args = {});
  // Kills the child when it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits up to `timeout` for an output line that `match` accepts; returns it.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout);
  // Every line written so far.
  std::vector<std::string> Lines();

  void Signal(int signo);
  // Waits up to `timeout` for the child to end and returns its exit status, or
  // nullopt when it did not end in time or was ended by a signal. Once it has ended,
  // the output is read to its end before this returns.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  ChildProcess(pid_t pid, int out_fd);
  void ReadOutput();

  pid_t pid_;
  int out_fd_;
  bool reaped_ = false;
  int raw_status_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::thread reader_;
};

}  // namespace kolvarine::e2e

#endif  // KOLVARINE_CMD_KOLVARINE_E2E_CHILD_PROCESS_H_
