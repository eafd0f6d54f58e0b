#ifndef KOLVARINE_INTERNAL_SERVER_SESSION_H_
#define KOLVARINE_INTERNAL_SERVER_SESSION_H_

// One HTTP/1.1 connection of the server, and what all connections share. Only
// server.cc uses this header.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "internal/libs/context/context.h"
#include "internal/libs/logutil/logger.h"
#include "internal/server/handler_pool.h"
#include "internal/server/http.h"
#include "internal/server/options.h"

namespace kolvarine::server {

class Session;

// Owned jointly by the server and its sessions, so that a session finishing late
// never reaches into a server that is gone.
struct ServerState {
  ServerState(const ServerOptions& o, Application a, const logutil::Logger& l)
      : options(o),
        handler(std::move(a.handler)),
        execution(std::move(a.execution)),
        logger(l),
        pool(o.handler_threads, o.max_queued) {}

  const ServerOptions options;
  const Handler handler;
  const std::function<Execution(const Request&)> execution;
  const logutil::Logger logger;
  HandlerPool pool;
  // Set once shutdown begins: answers close their connection, idle ones close.
  std::atomic<bool> stopping{false};

  // Live sessions and the contexts of the handlers still running (also those
  // whose answer went out already, such as after a 504).
  std::mutex mu;
  std::condition_variable changed;
  std::unordered_map<uint64_t, std::weak_ptr<Session>> sessions;
  std::unordered_map<uint64_t, context::Canceler> running;
  uint64_t next_id = 1;

  uint64_t AddSession(std::weak_ptr<Session> s);
  void RemoveSession(uint64_t id);
  uint64_t AddRunning(context::Canceler cancel);
  void RemoveRunning(uint64_t id);
  // Waits until no session lives and no handler runs, or until `until`.
  bool WaitIdle(std::chrono::steady_clock::time_point until);
};

// The finished answer as the connection sends it.
struct Answer {
  int status = 200;
  Header header;
  std::string body;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state);
  ~Session();

  // Registers with the server and starts reading; call once, on any thread.
  void Run();
  // Posted by the writer of a request once its answer is complete.
  void Send(Answer answer);
  // Closes the connection when it waits for a request (shutdown has begun).
  void CloseIfIdle();
  // Closes the connection whatever it is doing (the shutdown grace is over).
  void Close();

  boost::asio::any_io_executor executor() { return stream_.get_executor(); }

 private:
  enum class Phase { kIdle, kReading, kHandling, kWriting, kLingering, kClosed };

  void ReadRequest();
  void OnHeader(boost::beast::error_code ec);
  void ReadBody();
  void OnBody(boost::beast::error_code ec);
  // Maps a read failure to the server's own answer, or closes quietly.
  void OnReadError(boost::beast::error_code ec);
  void Dispatch();
  // Watches for the peer going away while its handler runs.
  void WatchPeer();
  void OnWrite(boost::beast::error_code ec, bool keep_alive);
  void Reject(int status, std::string_view error, std::string_view message);
  // Closes after a refused request, reading what the peer still sends for a moment.
  void LingerClose();
  void Discard(std::shared_ptr<std::array<char, 16384>> buf, size_t total);

  boost::beast::tcp_stream stream_;
  std::shared_ptr<ServerState> state_;
  uint64_t id_ = 0;
  std::string remote_addr_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<boost::beast::http::response<boost::beast::http::string_body>> response_;
  Phase phase_ = Phase::kIdle;
  // The current request: its version, whether the peer wants to keep the
  // connection, whether it was HEAD, and what cancels its context.
  unsigned version_ = 11;
  bool keep_alive_ = false;
  bool head_ = false;
  bool close_after_ = false;
  context::Canceler cancel_;
};

}  // namespace kolvarine::server

#endif  // KOLVARINE_INTERNAL_SERVER_SESSION_H_
