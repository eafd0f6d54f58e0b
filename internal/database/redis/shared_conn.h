#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_SHARED_CONN_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_SHARED_CONN_H_

// One plain TCP connection that many threads use at once. Each round trip's
// commands go into the outgoing stream as one unit, and a server answers a
// connection's commands in order, so the replies are handed back to their
// callers by position. Commands of threads that call at the same time travel
// together: the server reads and answers them in one go instead of one
// exchange per caller, which is what bounds a busy server.
//
// Only for commands that neither block nor change the connection's state (see
// IsShareable): one caller's BLPOP or WATCH would hold up or change everyone's.
//
// A caller that finds nobody writing sends what is queued itself; what is
// queued meanwhile is sent by a writer thread of the connection's own. A reader
// thread parses replies and wakes their callers. A caller whose context ends stops waiting and its
// replies are dropped when they come; one that waited the whole I/O time-out
// breaks the connection (the server answered nothing in that time), as does any
// failure to write or read, a protocol error, or a reply no command asked for.
// A broken connection fails every call waiting on it; it is then replaced.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/codec.h"
#include "internal/database/redis/conn.h"
#include "internal/database/redis/reply.h"
#include "internal/libs/context/context.h"
#include "internal/libs/errutil/err.h"

namespace kolvarine::redis {

class SharedConn {
 public:
  // Connects and authenticates as Conn::Dial does. `opts.tls` must be off.
  static errutil::Result<std::shared_ptr<SharedConn>> Dial(const context::Context& ctx,
                                                           const std::string& addr,
                                                           const ConnOptions& opts);
  // Fails the calls still waiting and stops both threads.
  ~SharedConn();
  SharedConn(const SharedConn&) = delete;
  SharedConn& operator=(const SharedConn&) = delete;

  // As Conn::RoundTrip: the replies of `commands`, error replies as values; a
  // failure is a NetError. Any thread, many at once.
  errutil::Result<std::vector<Reply>> RoundTrip(const context::Context& ctx,
                                                const std::vector<Args>& commands);

  // False once broken. Any thread.
  bool Usable();
  // Breaks the connection: waiting and later calls fail. Any thread.
  void Close();

  const std::string& addr() const { return addr_; }

 private:
  // One caller's round trip. The reader fills `replies` while the slot is
  // pending and then sets `done`; the caller reads them once it sees `done`.
  struct Call {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Reply> replies;
    std::optional<errutil::Err> error;  // guarded by mu, as is done
    bool done = false;
  };
  // The replies still expected for one round trip, in the order of the stream.
  struct Slot {
    std::shared_ptr<Call> call;
    size_t left;
    context::Clock::time_point queued;
  };
  using Calls = std::vector<std::shared_ptr<Call>>;

  SharedConn(std::string addr, int fd, std::chrono::milliseconds io_timeout);
  void WriteLoop();
  void ReadLoop();
  // Sends `batch`; on failure breaks the connection. Called by the one writer
  // of the moment (writing_), without mu_.
  bool Send(std::string_view batch);
  // Marks the connection broken and shuts the socket; returns the calls that
  // were waiting, for FailAll. Needs mu_.
  Calls BreakLocked();
  // Hands `why` to each of `calls` as its error and wakes it. Without mu_.
  static void FailAll(const Calls& calls, const std::string& why);
  void Break(const std::string& why);

  const std::string addr_;
  const int fd_;
  const std::chrono::milliseconds io_timeout_;

  std::mutex mu_;  // never taken while holding a Call's mu
  std::condition_variable write_cv_;
  std::string out_;           // queued, not yet being written; guarded by mu_
  bool writing_ = false;      // someone is writing; guarded by mu_
  std::deque<Slot> pending_;  // guarded by mu_
  bool broken_ = false;       // guarded by mu_
  std::thread writer_;
  std::thread reader_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_SHARED_CONN_H_
