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
// queued meanwhile is sent by a writer thread of the connection's own. Replies
// are read by one of the waiting callers at a time, which hands out every reply
// it reads, so most callers are woken once, with their replies, and none waits
// for a thread in between. The reading caller leaves once its own replies are
// in, waking the next one waiting to read on.
//
// A caller whose context ends stops waiting and its replies are dropped when
// they come; one that waited the whole I/O time-out breaks the connection (the
// server answered nothing in that time), as does any failure to write or read,
// a protocol error, a reply no command asked for, or the server closing the
// idle connection. A broken connection fails every call waiting on it; it is
// then replaced.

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
  // Fails the calls still waiting and stops the writer thread.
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
  // One caller's round trip. All fields are guarded by mu_.
  struct Call {
    std::condition_variable cv;  // its caller waits for done, or for its turn to read
    std::vector<Reply> replies;
    std::optional<errutil::Err> error;
    bool done = false;
    bool waiting = true;  // false once its caller has gone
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
  // Sends `batch`; on failure breaks the connection. Called by the one writer
  // of the moment (writing_), without mu_.
  bool Send(std::string_view batch);
  // Whether the idle connection is still as it was left: not closed by the
  // server and without bytes nobody asked for. Needs mu_, nobody reading.
  bool IdleIntactLocked();
  // As the reader of the moment (reading_): waits for bytes until `until`,
  // reads them and hands out every complete reply, collecting the answered
  // calls in `answered` to be woken. Unlocks `lock` while waiting.
  void ReadLocked(std::unique_lock<std::mutex>& lock, context::Clock::time_point until,
                  Calls& answered);
  // The first call still waiting whose replies are not in, to read next.
  std::shared_ptr<Call> NextReaderLocked();
  // Fails every waiting call with `why`, marks the connection broken and shuts
  // the socket. Needs mu_; the failed calls are woken at once.
  void BreakLocked(const std::string& why);

  const std::string addr_;
  const int fd_;
  const std::chrono::milliseconds io_timeout_;

  std::mutex mu_;
  std::condition_variable write_cv_;
  std::string out_;           // queued, not yet being written; guarded by mu_
  bool writing_ = false;      // someone is writing; guarded by mu_
  bool reading_ = false;      // a caller is reading; guarded by mu_
  std::deque<Slot> pending_;  // guarded by mu_
  bool broken_ = false;       // guarded by mu_
  // Used by the reader of the moment only.
  ReplyReader reader_;
  std::vector<Reply> got_;
  std::thread writer_;
};

}  // namespace kolvarine::redis

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_SHARED_CONN_H_
