#ifndef KOLVARINE_INTERNAL_SERVER_SESSION_H_
#define KOLVARINE_INTERNAL_SERVER_SESSION_H_

// One HTTP/1.1 connection: reads a request, runs its chain on the I/O thread or
// hands it to the handler pool (by the request's Execution class), writes the
// answer, and reads the next request only once that answer is out, so a peer
// that does not read holds one answer at most. Only server.cc and the I/O thread
// use this header.
//
// Threads: every method runs on the connection's I/O thread except Deliver, which
// any thread may call (the handler's writer calls it). The I/O thread runs its
// io_context alone, so the members need no lock, except the hand-off of a pooled
// answer below, which `handoff_mu_` guards.
//
// The answer of a request on the handler pool. When the connection has nothing
// else to do while the handler runs (no bytes of a next request already read,
// the connection kept alive, only its peer watch pending), the handler's thread
// writes the finished answer to the socket itself with one non-blocking send, and
// the I/O thread is not woken for it: it takes up the next request when the peer
// sends one (its watch fires), or its sweep or the shutdown finds the answer out.
// Otherwise, and when that send cannot take the whole answer, the answer goes to
// the I/O thread, which writes it. The socket is closed under `handoff_mu_`, so
// the handler's thread never writes to a descriptor that was closed (and perhaps
// reused).

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "internal/libs/context/context.h"
#include "internal/server/connection_list.h"
#include "internal/server/http.h"
#include "internal/server/memory_budget.h"
#include "internal/server/request_parser.h"
#include "internal/server/server_state.h"
#include "internal/server/session_writer.h"

namespace kolvarine::server {

class IoThread;

class Session : public std::enable_shared_from_this<Session> {
 public:
  using Clock = std::chrono::steady_clock;

  Session(boost::asio::ip::tcp::socket socket, IoThread& thread,
          std::shared_ptr<ServerState> state);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Joins the thread's connection list and starts reading; call once.
  void Run();
  // Any thread: the answer of the current request, complete. Called once a
  // request.
  void Deliver(Answer answer);
  // Shutdown has begun: closes the connection when it waits for a request and has
  // received nothing of one. A request already on its way is still read and
  // answered (with "Connection: close").
  void CloseIfIdle();
  // Closes the connection whatever it is doing; cancels the context of a request
  // still running on the handler pool.
  void Close();
  // Closes the connection when its read, write or linger time has run out.
  void CheckDeadline(Clock::time_point now);
  // When the handler's thread wrote the answer and the peer sent nothing since,
  // the connection goes on to wait for its next request (and counts as idle).
  void TakeUpWrittenAnswer();

 private:
  enum class Phase { kIdle, kReading, kHandling, kWriting, kLingering, kClosed };
  // Who writes the answer of the request on the pool (handoff_mu_).
  enum class Handoff {
    kIoThread,  // the I/O thread: Deliver hands the answer to it
    kDirect,    // the handler's thread may write the whole answer itself
    kWritten,   // the handler's thread did; the I/O thread has yet to go on
    kClosed,    // the socket is closed: nobody writes
  };
  // How the current request's answer is framed, for the handler's thread.
  struct AnswerFraming {
    unsigned version = 11;
    bool keep_alive = false;
    bool head = false;  // a HEAD request: the body is not sent
  };

  // `idle_since`: when the connection began to wait for this request.
  void ReadRequest(Clock::time_point idle_since = Clock::now());
  void OnHeader(boost::system::error_code ec);
  void ReadBody();
  void OnBody(boost::system::error_code ec);
  // Maps a read failure to the server's own answer, or closes quietly.
  void OnReadError(boost::system::error_code ec);
  void Dispatch();
  void RunInline(Reservation body_bytes);
  void Submit(Reservation body_bytes);
  // Watches for the peer going away while its handler runs on the pool.
  void WatchPeer();
  void OnPeerReadable();
  // Any thread but the connection's: writes the answer to the socket when the
  // hand-off allows it. Returns false, leaving `answer` as it was, when the I/O
  // thread has to write it; true when it is out or on its way.
  bool WriteDirect(Answer& answer);
  // The I/O thread takes the answer back from the handler's thread. Returns
  // when the handler's thread wrote it, or nullopt.
  std::optional<Clock::time_point> EndDirect();
  // Only when the handler's thread wrote the answer: takes that, like EndDirect.
  std::optional<Clock::time_point> TakeWritten();
  // After an answer the handler's thread wrote at `at`: on to the next request.
  void ResumeAfter(Clock::time_point at);
  void Send(Answer answer);
  // Writes what is left of a framed answer, `sent` bytes of which are out.
  void Transmit(bool keep_alive, size_t sent);
  // Sends what the socket takes now of the answer after its first `sent` bytes,
  // without waiting; returns how many bytes went. 0 also when the send failed:
  // the write that follows meets the failure again and ends the connection.
  size_t SendNow(size_t sent);
  void OnWrite(boost::system::error_code ec, bool keep_alive);
  // The server's own answer, framed by Application::frame when there is one.
  Answer OwnAnswer(Request& request, int status, std::string_view error, std::string_view message,
                   bool retry_later);
  // Answers a refused request and closes after it, reading what the peer still
  // sends for a moment (closing with unread bytes would reset the connection and
  // could destroy the answer before the peer reads it).
  void Reject(int status, std::string_view error, std::string_view message,
              bool retry_later = false);
  void LingerClose();
  void Discard(std::shared_ptr<std::array<char, 16384>> buf, size_t total);
  // Runs a step; a failure escaping it ends the connection (with a 503 when
  // nothing was answered yet), never the thread.
  template <typename F>
  void Guarded(F&& step);
  void Failed(const char* what);
  void ResetRequest();

  boost::asio::ip::tcp::socket socket_;
  IoThread& thread_;
  std::shared_ptr<ServerState> state_;
  ConnectionList::Place place_;
  bool counted_ = true;  // still among the server's open connections
  std::string remote_addr_;
  boost::beast::flat_buffer buffer_;
  // The request being read; run on the I/O thread in place, or moved to the pool.
  Request request_;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::kIdle;
  Clock::time_point deadline_ = Clock::time_point::max();
  // The current request: its version, whether the peer wants to keep the
  // connection, whether it was HEAD, whether the connection closes after the
  // answer, and what cancels its context on the pool.
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool close_after_ = false;
  context::Canceler cancel_;
  // The answer being written: its head (a buffer kept from answer to answer),
  // its body (whose buffer the next answer's writer takes once it is out), and
  // the budget they hold.
  std::string head_bytes_;
  std::string body_;
  // The header of the last answer this thread wrote, cleared: the next answer's
  // writer fills it again without allocating.
  Header spare_header_;
  Reservation answer_bytes_;
  // The socket's descriptor, for the handler's thread's write.
  const int fd_;
  std::mutex handoff_mu_;
  Handoff handoff_ = Handoff::kIoThread;  // handoff_mu_
  AnswerFraming direct_framing_;          // handoff_mu_; set with kDirect
  Clock::time_point written_at_;          // handoff_mu_; set with kWritten
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_SESSION_H_
