/*
 * Starts a program with posix_spawn and collects its output through one pipe that serves as both
 * stdout and stderr. A reader thread splits the stream into lines_ under mu_ and wakes WaitForLine
 * through cv_. Wait polls for the exit, then joins the reader, so Lines called after a finished
 * Wait holds the whole output. The process is reaped once, either by Wait or by the destructor,
 * and reaped_ records the former.
 */
#include "cmd/kolvarine/e2e/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kolvarine::e2e {

errutil::Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(
    const std::string& path, const std::vector<std::string>& env,
    const std::vector<std::string>& args) {
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of spawned programs; the copies made by
  // dup2 below stay open in the child.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return errutil::Fail(errutil::Errorf("pipe: {}", strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns the error number itself, which is why rc and not errno goes into the
  // message.
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or the reader would never see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return errutil::Fail(errutil::Errorf("spawn {}: {}", path, strerror(rc)));
  }
  return std::unique_ptr<ChildProcess>(new ChildProcess(pid, fds[0]));
}

// The thread uses mu_, cv_ and lines_ at once; reader_ is declared last in the class, so they are
// already built.
ChildProcess::ChildProcess(pid_t pid, int out_fd)
    : pid_(pid), out_fd_(out_fd), reader_([this] { ReadOutput(); }) {}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &raw_status_, 0);
  }
  // The descriptor is closed only after the thread that reads it has ended.
  if (reader_.joinable()) reader_.join();
  close(out_fd_);
}

void ChildProcess::ReadOutput() {
  std::string pending;
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    // A read may end inside a line: from "a\nb" the line "a" is stored, and "b" waits in `pending`
    // for the next read.
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::lock_guard lock(mu_);
      lines_.push_back(pending.substr(start, nl - start));
    }
    pending.erase(0, start);
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  if (!pending.empty()) lines_.push_back(pending);
  cv_.notify_all();
}

std::optional<std::string> ChildProcess::WaitForLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Kept across wake-ups, so each line is matched once. `match` runs with mu_ held and must not
  // call back into Lines.
  size_t seen = 0;
  std::optional<std::string> found;
  cv_.wait_for(lock, timeout, [&] {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) {
        found = lines_[seen];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::vector<std::string> ChildProcess::Lines() {
  std::lock_guard lock(mu_);
  return lines_;
}

void ChildProcess::Signal(int signo) {
  // Once reaped, the pid may belong to another process.
  if (!reaped_) kill(pid_, signo);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    pid_t got = waitpid(pid_, &raw_status_, WNOHANG);
    if (got == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (reader_.joinable()) reader_.join();
  if (!WIFEXITED(raw_status_)) return std::nullopt;
  return WEXITSTATUS(raw_status_);
}

}  // namespace kolvarine::e2e
