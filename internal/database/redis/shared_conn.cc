#include "internal/database/redis/shared_conn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace kolvarine::redis {

using context::Clock;
using errutil::Err;
using errutil::Errorf;
using errutil::Fail;
using errutil::Result;
using errutil::Status;

namespace {

// How often a waiting caller looks at its context: cancellation has no way to
// wake it.
constexpr std::chrono::milliseconds kContextPoll{20};

// Writes all of `data` to the blocking socket `fd` within `timeout`.
Status SendAll(int fd, std::string_view data, std::chrono::milliseconds timeout,
               const std::string& addr) {
  const auto deadline = Clock::now() + timeout;
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return Fail(Errorf("redis: {}: write: {}", addr, std::strerror(errno)));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail(Errorf("redis: {}: i/o timeout", addr));
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return Fail(Errorf("redis: {}: write: {}", addr, std::strerror(errno)));
    }
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<SharedConn>> SharedConn::Dial(const context::Context& ctx,
                                                     const std::string& addr,
                                                     const ConnOptions& opts) {
  if (opts.tls.enabled) return Fail(Err("redis: a shared connection is plain TCP only"));
  auto conn = Conn::Dial(ctx, addr, opts);
  if (!conn) return Fail(conn.error());
  auto fd = (*conn)->ReleaseSocket();
  if (!fd) return Fail(fd.error());
  // Both threads block in their own calls; the writer never waits past its
  // time-out (MSG_DONTWAIT and poll).
  int flags = ::fcntl(*fd, F_GETFL);
  if (flags < 0 || ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(*fd);
    return Fail(
        MakeNetError(Errorf("redis: dial {}: {}", addr, std::strerror(errno)).Text(), false));
  }
  return std::shared_ptr<SharedConn>(new SharedConn(addr, *fd, opts.io_timeout));
}

SharedConn::SharedConn(std::string addr, int fd, std::chrono::milliseconds io_timeout)
    : addr_(std::move(addr)), fd_(fd), io_timeout_(io_timeout) {
  writer_ = std::thread([this] { WriteLoop(); });
  reader_ = std::thread([this] { ReadLoop(); });
}

SharedConn::~SharedConn() {
  Close();
  writer_.join();
  reader_.join();
  ::close(fd_);
}

bool SharedConn::Usable() {
  std::lock_guard lock(mu_);
  return !broken_;
}

void SharedConn::Close() { Break(Errorf("redis: {}: connection closed", addr_).Text()); }

SharedConn::Calls SharedConn::BreakLocked() {
  Calls calls;
  if (broken_) return calls;
  broken_ = true;
  calls.reserve(pending_.size());
  for (Slot& s : pending_) calls.push_back(std::move(s.call));
  pending_.clear();
  out_.clear();
  // Wakes the reader out of recv and a writer out of poll.
  ::shutdown(fd_, SHUT_RDWR);
  write_cv_.notify_all();
  return calls;
}

void SharedConn::FailAll(const Calls& calls, const std::string& why) {
  for (const auto& call : calls) {
    {
      std::lock_guard lock(call->mu);
      call->error = MakeNetError(why, true);
      call->done = true;
    }
    // Outside the lock, so the woken caller does not block on it at once;
    // `calls` keeps the call alive even if its caller has already returned.
    call->cv.notify_one();
  }
}

void SharedConn::Break(const std::string& why) {
  Calls calls;
  {
    std::lock_guard lock(mu_);
    calls = BreakLocked();
  }
  FailAll(calls, why);
}

bool SharedConn::Send(std::string_view batch) {
  Status sent = SendAll(fd_, batch, io_timeout_, addr_);
  if (!sent) Break(sent.error().Text());
  return static_cast<bool>(sent);
}

Result<std::vector<Reply>> SharedConn::RoundTrip(const context::Context& ctx,
                                                 const std::vector<Args>& commands) {
  if (commands.empty()) return std::vector<Reply>();
  // Encoded before the lock: only the copy into the stream is serialised.
  thread_local std::string encoded;
  encoded.clear();
  for (const auto& c : commands) KV_RETURN_IF_ERROR(AppendCommand(c, encoded));

  auto call = std::make_shared<Call>();
  call->replies.reserve(commands.size());
  const auto io_deadline = Clock::now() + io_timeout_;
  const auto ctx_deadline = ctx.Deadline();
  bool write_now = false;
  {
    std::unique_lock lock(mu_);
    auto now = Clock::now();
    if (!broken_ && !pending_.empty() && now - pending_.front().queued > io_timeout_) {
      // Nothing answered for a whole time-out, though no caller waited that long.
      Calls stalled = BreakLocked();
      lock.unlock();
      FailAll(stalled, Errorf("redis: {}: i/o timeout", addr_).Text());
      lock.lock();
    }
    if (broken_)
      return Fail(MakeNetError(Errorf("redis: {}: connection is broken", addr_).Text(), false));
    pending_.push_back(Slot{call, commands.size(), now});
    if (writing_) {
      // The writer of the moment, or the writer thread after it, sends it.
      out_.append(encoded);
    } else {
      writing_ = true;
      write_now = true;
      // What others queued goes out first, in the order it was queued.
      if (!out_.empty()) {
        out_.append(encoded);
        encoded.swap(out_);
        out_.clear();
      }
    }
  }
  if (write_now) {
    bool sent = Send(encoded);
    std::unique_lock lock(mu_);
    writing_ = false;
    bool more = sent && !out_.empty();
    lock.unlock();
    if (more) write_cv_.notify_one();
  }

  std::unique_lock lock(call->mu);
  while (!call->done) {
    if (ctx.Done()) {
      // Others still wait on this connection: the reader drops these replies.
      return Fail(MakeNetError(Errorf("redis: {}: {}", addr_, ctx.ErrText()).Text(), true));
    }
    auto now = Clock::now();
    if (now >= io_deadline) {
      lock.unlock();
      Break(Errorf("redis: {}: i/o timeout", addr_).Text());
      lock.lock();
      continue;  // failed by the break, or answered just before it
    }
    auto until = std::min(io_deadline, now + kContextPoll);
    if (ctx_deadline) until = std::min(until, *ctx_deadline);
    call->cv.wait_until(lock, until);
  }
  if (call->error) return Fail(*call->error);
  return std::move(call->replies);
}

void SharedConn::WriteLoop() {
  std::string batch;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      write_cv_.wait(lock, [&] { return broken_ || (!writing_ && !out_.empty()); });
      if (broken_) return;
      writing_ = true;
      batch.swap(out_);
    }
    bool sent = Send(batch);
    batch.clear();
    std::lock_guard lock(mu_);
    writing_ = false;
    if (!sent) return;
  }
}

void SharedConn::ReadLoop() {
  ReplyReader reader;
  std::array<char, 16384> buf;
  std::vector<Reply> got;
  Calls answered;
  for (;;) {
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    std::optional<std::string> why;
    if (n == 0) {
      why = Errorf("redis: {}: read: connection closed", addr_).Text();
    } else if (n < 0) {
      why = Errorf("redis: {}: read: {}", addr_, std::strerror(errno)).Text();
    } else if (auto fed = reader.Feed(buf.data(), static_cast<size_t>(n)); !fed) {
      why = Errorf("{}: {}", addr_, fed.error().Text()).Text();
    }
    got.clear();
    while (!why) {
      auto next = reader.Next();
      if (!next) {
        why = Errorf("{}: {}", addr_, next.error().Text()).Text();
      } else if (!*next) {
        break;
      } else {
        got.push_back(std::move(**next));
      }
    }

    // Everything read so far is matched under one lock, so a reply beyond the
    // queued commands is found before a later command can be queued.
    answered.clear();
    Calls failed;
    {
      std::lock_guard lock(mu_);
      for (Reply& r : got) {
        if (broken_) break;
        if (pending_.empty()) {
          why = Errorf("redis: {}: a reply no command asked for", addr_).Text();
          break;
        }
        Slot& s = pending_.front();
        // Only this thread touches the replies until `done` is set.
        s.call->replies.push_back(std::move(r));
        if (--s.left > 0) continue;
        answered.push_back(std::move(s.call));
        pending_.pop_front();
      }
      if (why || broken_) failed = BreakLocked();
    }
    for (const auto& call : answered) {
      {
        std::lock_guard lock(call->mu);
        call->done = true;
      }
      call->cv.notify_one();  // as in FailAll
    }
    if (why || !failed.empty()) FailAll(failed, why.value_or("redis: connection closed"));
    // After a break elsewhere recv finds the socket shut and ends the loop.
    if (why) return;
  }
}

}  // namespace kolvarine::redis
