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
// One batch of commands is out at a time: what callers queue while it is out
// goes together once all its replies are in, so a busy server reads the
// commands of many callers in one read and answers them in one write, and the
// cost of each read, write and wake-up is shared. A caller that finds nothing
// out sends at once. Replies are read by one of the waiting callers at a time,
// which hands out every reply it reads, sends the next batch, and then wakes
// those answered, so most callers are woken once, with their replies, and none
// waits for a thread in between. The reading caller leaves once its own
// replies are in, waking the next one waiting to read on. Sending never waits:
// when the socket's buffer is full, a writer thread of the connection's own
// sends the rest, so that every caller waits only until its own deadline.
//
// A round trip may also be submitted now and collected later (Submit,
// Collect), so that its caller goes on meanwhile: it goes out at once, even
// behind a batch that is out, and its replies are read by whoever reads then,
// or by its collector. Replies left unread are no sign of a silent server: a
// reply is late only once its commands have been out for the whole I/O
// time-out and nothing more can be read. Only callers that wait read; one
// that leaves hands reading on to another waiting caller.
//
// A caller whose context ends stops waiting and its replies are dropped when
// they come; one that waited the whole I/O time-out breaks the connection (the
// server answered nothing in that time), as does any failure to write or read,
// a protocol error, a reply no command asked for, or the server closing the
// idle connection. A broken connection fails every call waiting on it (those
// whose commands were still queued as never sent, so they may be retried); it
// is then replaced.

#include <atomic>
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

class SharedConn : public std::enable_shared_from_this<SharedConn> {
  struct Call;

 public:
  // A round trip that Submit sent (or queued) and Collect is to finish.
  class Submitted {
   private:
    friend class SharedConn;
    Submitted(std::shared_ptr<SharedConn> conn, std::shared_ptr<Call> call)
        : conn_(std::move(conn)), call_(std::move(call)) {}
    std::shared_ptr<SharedConn> conn_;
    std::shared_ptr<Call> call_;
  };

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

  // Queues `commands` as RoundTrip does, without waiting for their replies.
  // Fails, with nothing sent, as RoundTrip fails before sending. Any thread.
  errutil::Result<Submitted> Submit(const std::vector<Args>& commands);
  // The replies of a submitted round trip, as RoundTrip gives them; waits at
  // most the I/O time-out from this call on. Once per Submitted; any thread.
  static errutil::Result<std::vector<Reply>> Collect(const context::Context& ctx,
                                                     Submitted submitted);

  // False once broken, or once the server closed it while idle. Any thread.
  bool Usable();
  // Breaks the connection: waiting and later calls fail. Any thread.
  void Close();

  const std::string& addr() const { return addr_; }

 private:
  // One caller's round trip.
  struct Call {
    // Wakes its caller (done, its turn to read, or the connection broke); a
    // caller that is not asleep costs no system call. Any thread.
    void Wake();
    // Sleeps until woken or `until`. Its caller only, after marking itself
    // asleep (kAsleep) under mu_.
    void Sleep(context::Clock::time_point until);

    static constexpr uint32_t kAwake = 0, kAsleep = 1, kWoken = 2;
    std::atomic<uint32_t> state{kAwake};  // a futex word
    // Set under mu_ once replies and error are final: from then on its caller
    // reads them without mu_, and nobody else touches them.
    std::atomic<bool> done{false};
    std::vector<Reply> replies;         // guarded by mu_ until done
    std::optional<errutil::Err> error;  // guarded by mu_ until done
    // False once its caller has gone (its replies are dropped); guarded by mu_.
    bool waiting = true;
    // Its caller waits in Await now, so it may be handed the reading; guarded by mu_.
    bool present = false;
  };
  // The replies still expected for one round trip, in the order of the stream.
  struct Slot {
    std::shared_ptr<Call> call;
    size_t left;
    context::Clock::time_point sent;  // when its commands went out, once they did
  };
  using Calls = std::vector<std::shared_ptr<Call>>;

  SharedConn(std::string addr, int fd, std::chrono::milliseconds io_timeout);
  // Encodes `commands` and queues them as one call; sends them unless a batch
  // is out. Locks `lock` (on mu_); leaves it held unless encoding failed.
  errutil::Result<std::shared_ptr<Call>> Queue(const std::vector<Args>& commands,
                                               std::unique_lock<std::mutex>& lock,
                                               bool behind_batch);
  // Waits for `call`'s replies, reading them when nobody else does, until
  // done, `ctx` ends or `io_timeout_` from now. Needs mu_ (held by `lock`);
  // returns without it.
  errutil::Result<std::vector<Reply>> Await(const context::Context& ctx,
                                            const std::shared_ptr<Call>& call,
                                            std::unique_lock<std::mutex>& lock);
  // The outcome of a call that is done. Its caller only.
  static errutil::Result<std::vector<Reply>> Finish(Call& call);
  void WriteLoop();
  // Sends what is queued, if nothing is out and nobody is writing, as much as
  // the socket takes now; hands the rest to the writer thread. On failure
  // breaks the connection. Needs mu_ (held by `lock`, unlocked while sending).
  // With `behind_batch`, sends even while a batch is out.
  void SendQueuedLocked(std::unique_lock<std::mutex>& lock, bool behind_batch = false);
  // Whether the idle connection is still as it was left: not closed by the
  // server and without bytes nobody asked for. Needs mu_, nobody reading.
  bool IdleIntactLocked();
  // As the reader of the moment (reading_): waits for bytes until `until`,
  // reads them and hands out every complete reply, collecting the answered
  // calls in `answered` to be woken. Unlocks `lock` while waiting. Whether
  // any bytes came.
  bool ReadLocked(std::unique_lock<std::mutex>& lock, context::Clock::time_point until,
                  Calls& answered);
  // The first call whose caller waits in Await, to read next.
  std::shared_ptr<Call> NextReaderLocked();
  // Fails every waiting call with `why` (as maybe applied only if its commands
  // went out), marks the connection broken and shuts the socket. Needs mu_;
  // the failed calls are woken at once.
  void BreakLocked(const std::string& why);

  const std::string addr_;
  const int fd_;
  const std::chrono::milliseconds io_timeout_;

  std::mutex mu_;
  std::condition_variable write_cv_;
  std::string out_;          // queued, not yet being written; guarded by mu_
  bool writing_ = false;     // someone is writing sending_; guarded by mu_
  bool handed_off_ = false;  // the writer thread is to send the rest; guarded by mu_
  // The first in_flight_ entries of pending_ went out; guarded by mu_.
  size_t in_flight_ = 0;
  // The batch being written, used by the writer of the moment only.
  std::string sending_;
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
