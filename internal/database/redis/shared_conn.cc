#include "internal/database/redis/shared_conn.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

// The most a thread keeps of its encoding buffer between calls.
constexpr size_t kKeptEncodingBytes = 64 << 10;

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

// Writes as much of `data` as the socket `fd` takes without waiting; the count
// written.
Result<size_t> SendNow(int fd, std::string_view data, const std::string& addr) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (n < 0 && errno != EINTR) {
      return Fail(Errorf("redis: {}: write: {}", addr, std::strerror(errno)));
    }
  }
  return done;
}

long Futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

}  // namespace

void SharedConn::Call::Wake() {
  if (state.exchange(kWoken, std::memory_order_release) == kAsleep) {
    Futex(state, FUTEX_WAKE_PRIVATE, 1, nullptr);
  }
}

void SharedConn::Call::Sleep(Clock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count();
  if (left <= 0) return;
  timespec timeout{static_cast<time_t>(left / 1'000'000'000),
                   static_cast<long>(left % 1'000'000'000)};
  // Returns at once when woken meanwhile; spurious returns are rechecked.
  Futex(state, FUTEX_WAIT_PRIVATE, kAsleep, &timeout);
}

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
}

SharedConn::~SharedConn() {
  Close();
  writer_.join();
  ::close(fd_);
}

bool SharedConn::Usable() {
  std::lock_guard lock(mu_);
  if (!broken_ && pending_.empty() && !reading_ && !IdleIntactLocked()) {
    BreakLocked(Errorf("redis: {}: closed by the server", addr_).Text());
  }
  return !broken_;
}

void SharedConn::Close() {
  std::lock_guard lock(mu_);
  if (!broken_) BreakLocked(Errorf("redis: {}: connection closed", addr_).Text());
}

void SharedConn::BreakLocked(const std::string& why) {
  broken_ = true;
  for (size_t i = 0; i < pending_.size(); ++i) {
    // Those queued behind the batch that is out never reached the server, so
    // a retry may send them again whatever they are.
    Call& call = *pending_[i].call;
    call.error = MakeNetError(why, i < in_flight_);
    call.done.store(true, std::memory_order_release);
    call.Wake();
  }
  pending_.clear();
  in_flight_ = 0;
  out_.clear();
  // Wakes a reader out of poll and a writer out of its wait.
  ::shutdown(fd_, SHUT_RDWR);
  write_cv_.notify_all();
}

void SharedConn::SendQueuedLocked(std::unique_lock<std::mutex>& lock, bool behind_batch) {
  while (!broken_ && !writing_ && (in_flight_ == 0 || behind_batch) && !out_.empty()) {
    writing_ = true;
    // A reply is late only counting from when its commands went out.
    const auto now = Clock::now();
    for (size_t i = in_flight_; i < pending_.size(); ++i) pending_[i].sent = now;
    in_flight_ = pending_.size();
    sending_.swap(out_);
    out_.clear();
    lock.unlock();
    auto sent = SendNow(fd_, sending_, addr_);
    lock.lock();
    if (broken_) return;
    if (!sent) {
      BreakLocked(sent.error().Text());
      return;
    }
    if (*sent < sending_.size()) {
      // The socket's buffer is full: the writer thread waits to send the rest,
      // so that this caller waits for its replies until its own deadline.
      sending_.erase(0, *sent);
      handed_off_ = true;
      write_cv_.notify_one();
      return;
    }
    sending_.clear();
    writing_ = false;
  }
}

bool SharedConn::IdleIntactLocked() {
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::shared_ptr<SharedConn::Call> SharedConn::NextReaderLocked() {
  for (const Slot& s : pending_) {
    if (s.call->present) return s.call;
  }
  return nullptr;
}

bool SharedConn::ReadLocked(std::unique_lock<std::mutex>& lock, Clock::time_point until,
                            Calls& answered) {
  std::array<char, 16384> buf;
  lock.unlock();
  // Those answered by the last read are woken while nothing is held.
  for (const auto& call : answered) call->Wake();
  answered.clear();
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(wait.count(), 0)));
  ssize_t n = ready > 0 ? ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) : -1;
  int err = errno;
  std::optional<std::string> why;
  got_.clear();
  if (ready > 0) {
    if (n == 0) {
      why = Errorf("redis: {}: read: connection closed", addr_).Text();
    } else if (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
      why = Errorf("redis: {}: read: {}", addr_, std::strerror(err)).Text();
    } else if (n > 0) {
      if (auto fed = reader_.Feed(buf.data(), static_cast<size_t>(n)); !fed) {
        why = Errorf("{}: {}", addr_, fed.error().Text()).Text();
      }
      while (!why) {
        auto next = reader_.Next();
        if (!next) {
          why = Errorf("{}: {}", addr_, next.error().Text()).Text();
        } else if (!*next) {
          break;
        } else {
          got_.push_back(std::move(**next));
        }
      }
    }
  } else if (ready < 0 && err != EINTR) {
    why = Errorf("redis: {}: read: {}", addr_, std::strerror(err)).Text();
  }
  lock.lock();
  const bool read = n > 0;
  if (broken_) return read;
  // Everything read is matched under one hold of the lock, so a reply beyond
  // the queued commands is found before a later command can be queued.
  for (Reply& r : got_) {
    if (in_flight_ == 0) {
      why = Errorf("redis: {}: a reply no command asked for", addr_).Text();
      break;
    }
    Slot& s = pending_.front();
    s.call->replies.push_back(std::move(r));
    if (--s.left > 0) continue;
    s.call->done.store(true, std::memory_order_release);
    if (s.call->waiting) answered.push_back(std::move(s.call));
    pending_.pop_front();
    --in_flight_;
  }
  if (why) {
    BreakLocked(*why);
    return read;
  }
  // What was queued while the last batch was out goes now, before anyone is
  // woken: the server can work on it meanwhile.
  SendQueuedLocked(lock);
  return read;
}

Result<std::shared_ptr<SharedConn::Call>> SharedConn::Queue(const std::vector<Args>& commands,
                                                            std::unique_lock<std::mutex>& lock,
                                                            bool behind_batch) {
  // Encoded before the lock: only the copy into the stream is serialised.
  // The buffer is kept per thread from call to call, but not one grown by a
  // large value: that memory goes back at once.
  thread_local std::string encoded;
  encoded.clear();
  struct ShrinkLarge {
    ~ShrinkLarge() {
      if (encoded.capacity() > kKeptEncodingBytes) std::string().swap(encoded);
    }
  } shrink_large;
  for (const auto& c : commands) KV_RETURN_IF_ERROR(AppendCommand(c, encoded));

  auto call = std::make_shared<Call>();
  call->replies.reserve(commands.size());
  lock.lock();
  auto late = [&](Clock::time_point now) {
    return !broken_ && in_flight_ > 0 && now - pending_.front().sent > io_timeout_;
  };
  if (!reading_ && late(Clock::now())) {
    // Replies may wait unread when no caller was waiting, more than one read
    // takes: those come first, as long as there are any.
    Calls answered;
    reading_ = true;
    for (bool read = true; read && late(Clock::now());) {
      read = ReadLocked(lock, Clock::now(), answered);
    }
    reading_ = false;
    // Callers that found the reading taken are waiting for it.
    if (auto next = broken_ ? nullptr : NextReaderLocked()) answered.push_back(std::move(next));
    if (!answered.empty()) {
      lock.unlock();
      for (const auto& c : answered) c->Wake();
      lock.lock();
    }
  }
  const auto now = Clock::now();
  if (!reading_ && late(now)) {
    // Nothing answered for a whole time-out, though no caller waited that long
    // (a caller reading now breaks the connection itself when it waited that long).
    BreakLocked(Errorf("redis: {}: i/o timeout", addr_).Text());
  }
  if (!broken_ && pending_.empty() && !reading_ && !IdleIntactLocked()) {
    // Found before anything is sent, so even a command that must not run twice
    // may go out on a new connection.
    BreakLocked(Errorf("redis: {}: closed by the server", addr_).Text());
  }
  if (broken_) {
    return Fail(MakeNetError(Errorf("redis: {}: connection is broken", addr_).Text(), false));
  }
  pending_.push_back(Slot{call, commands.size(), now});
  out_.append(encoded);
  SendQueuedLocked(lock, behind_batch);
  return call;
}

Result<std::vector<Reply>> SharedConn::RoundTrip(const context::Context& ctx,
                                                 const std::vector<Args>& commands) {
  if (commands.empty()) return std::vector<Reply>();
  std::unique_lock lock(mu_, std::defer_lock);
  auto call = Queue(commands, lock, false);
  if (!call) return Fail(call.error());
  return Await(ctx, *call, lock);
}

Result<SharedConn::Submitted> SharedConn::Submit(const std::vector<Args>& commands) {
  std::shared_ptr<Call> call;
  if (commands.empty()) {
    call = std::make_shared<Call>();
    call->done.store(true);
  } else {
    std::unique_lock lock(mu_, std::defer_lock);
    // Sent at once, without waiting for the batch that is out: nobody may
    // be waiting to send it along when that batch's replies are in.
    auto queued = Queue(commands, lock, true);
    if (!queued) return Fail(queued.error());
    call = std::move(*queued);
  }
  return Submitted(shared_from_this(), std::move(call));
}

Result<std::vector<Reply>> SharedConn::Collect(const context::Context& ctx, Submitted submitted) {
  // Read by someone else meanwhile: the replies are this caller's alone.
  if (submitted.call_->done.load(std::memory_order_acquire)) return Finish(*submitted.call_);
  std::unique_lock lock(submitted.conn_->mu_);
  return submitted.conn_->Await(ctx, submitted.call_, lock);
}

Result<std::vector<Reply>> SharedConn::Await(const context::Context& ctx,
                                             const std::shared_ptr<Call>& call,
                                             std::unique_lock<std::mutex>& lock) {
  const auto io_deadline = Clock::now() + io_timeout_;
  const auto ctx_deadline = ctx.Deadline();
  call->present = true;
  Calls answered;
  std::optional<std::string> gave_up;
  while (!call->done.load(std::memory_order_relaxed)) {
    if (ctx.Done()) {
      gave_up = ctx.ErrText();
      break;
    }
    auto now = Clock::now();
    if (now >= io_deadline) {
      BreakLocked(Errorf("redis: {}: i/o timeout", addr_).Text());
      break;
    }
    auto until = std::min(io_deadline, now + kContextPoll);
    if (ctx_deadline) until = std::min(until, *ctx_deadline);
    if (reading_) {
      call->state.store(Call::kAsleep, std::memory_order_relaxed);
      lock.unlock();
      for (const auto& c : answered) c->Wake();
      answered.clear();
      call->Sleep(until);
      // Answered while asleep: the replies are this caller's alone now.
      if (call->done.load(std::memory_order_acquire)) return Finish(*call);
      lock.lock();
      continue;
    }
    reading_ = true;
    ReadLocked(lock, until, answered);
    reading_ = false;
  }
  call->waiting = false;
  call->present = false;
  // Someone must read on for those still waiting.
  std::shared_ptr<Call> next = broken_ || reading_ ? nullptr : NextReaderLocked();
  lock.unlock();
  for (const auto& c : answered) c->Wake();
  if (next) next->Wake();
  if (gave_up) {
    // The others still wait on this connection: these replies are dropped.
    return Fail(MakeNetError(Errorf("redis: {}: {}", addr_, *gave_up).Text(), true));
  }
  return Finish(*call);
}

Result<std::vector<Reply>> SharedConn::Finish(Call& call) {
  if (call.error) return Fail(*call.error);
  return std::move(call.replies);
}

void SharedConn::WriteLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    write_cv_.wait(lock, [&] { return broken_ || handed_off_; });
    if (broken_) return;
    handed_off_ = false;
    lock.unlock();
    Status sent = SendAll(fd_, sending_, io_timeout_, addr_);
    lock.lock();
    if (broken_) return;
    if (!sent) {
      BreakLocked(sent.error().Text());
      return;
    }
    sending_.clear();
    writing_ = false;
    SendQueuedLocked(lock);
  }
}

}  // namespace kolvarine::redis
