#include "internal/server/session.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/error_body.h"
#include "internal/server/io_thread.h"
#include "internal/server/wire.h"

namespace kolvarine::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr size_t kHeaderLimit = 8 * 1024;
// How long, and for how many bytes, a refused request's remains are read before
// its connection closes.
constexpr auto kLinger = std::chrono::seconds(2);
constexpr size_t kLingerBytes = 4 << 20;
// How long a non-blocking route may hold its I/O thread before a warning says
// that it was declared wrongly.
constexpr auto kNonBlockingBudget = std::chrono::milliseconds(1);
// A body buffer larger than this is not kept for the connection's next request.
constexpr size_t kKeptBodyCapacity = 64 << 10;
// Nor an answer's body buffer larger than this, for its next answer: kept memory
// is outside the connections' budget, so only a usual answer's size is kept.
constexpr size_t kKeptAnswerCapacity = 4 << 10;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The answer to write for a chain that let an exception out.
void AnswerFailure(ResponseWriter& w, const logutil::Logger& logger, const Request& r,
                   std::string_view what) {
  std::string req_id = requestid::FromContext(r.ctx);
  logger.ErrorContext(r.ctx, "handler failed", {{"reqId", req_id}, {"error", what}});
  if (w.status() == 0) {
    WriteErrorBody(w, req_id, 500, "InternalServerError", "Something went wrong");
  }
}

// Runs the whole chain; a failure that escapes it still gets an answer.
void RunChain(const ServerState& state, ResponseWriter& w, Request& r) {
  try {
    state.app.handler(w, r);
  } catch (const std::exception& e) {
    AnswerFailure(w, state.logger, r, e.what());
  } catch (...) {
    AnswerFailure(w, state.logger, r, "unknown exception");
  }
}

// Holds, while a request is on the handler pool, what the server counts: the
// running handler and the memory of its body.
struct PoolHold {
  std::shared_ptr<ServerState> state;
  Reservation body_bytes;
  PoolHold(std::shared_ptr<ServerState> s, Reservation r)
      : state(std::move(s)), body_bytes(std::move(r)) {
    state->Started();
  }
  PoolHold(PoolHold&& other) noexcept = default;
  ~PoolHold() {
    if (state) state->Finished();
  }
};

// Appends the status line and header block of `answer` to `head`; returns
// whether its body is sent (not for HEAD, nor for the statuses without one).
bool AppendAnswerHead(const Answer& answer, unsigned version, bool keep_alive, bool head_only,
                      std::string& head) {
  int status = answer.status;
  if (status < 100 || status > 999) status = 500;
  Framing framing{version, keep_alive, std::nullopt};
  bool has_body = status >= 200 && status != 204 && status != 304;
  // A HEAD answer carries the length of the body it does not send.
  if (has_body) framing.content_length = answer.body.size();
  AppendHead(head, status, answer.header, framing);
  return has_body && !head_only;
}

}  // namespace

Session::Session(tcp::socket socket, IoThread& thread, std::shared_ptr<ServerState> state)
    : socket_(std::move(socket)),
      thread_(thread),
      state_(std::move(state)),
      fd_(socket_.native_handle()) {
  state_->Opened();
  boost::system::error_code ec;
  auto ep = socket_.remote_endpoint(ec);
  if (!ec) remote_addr_ = FormatEndpoint(ep);
  socket_.set_option(tcp::no_delay(true), ec);
}

Session::~Session() {
  if (counted_) state_->Closed();
  if (place_.listed) {
    // Only when the I/O thread is stopping: the list is touched on that thread
    // alone.
    if (thread_.context().get_executor().running_in_this_thread()) {
      thread_.connections().Remove(place_);
    } else {
      asio::post(thread_.context(), [list = &thread_.connections(), place = place_]() mutable {
        list->Remove(place);
      });
    }
  }
}

template <typename F>
void Session::Guarded(F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Failed(e.what());
  } catch (...) {
    Failed("unknown exception");
  }
}

void Session::Failed(const char* what) {
  state_->logger.Error("HTTP connection failed", {{"error", what}, {"remote", remote_addr_}});
  bool unanswered = phase_ == Phase::kReading || phase_ == Phase::kHandling;
  if (unanswered) {
    try {
      return Reject(503, "ServiceUnavailableError", "Server is busy, try again later", true);
    } catch (...) {
    }
  }
  Close();
}

void Session::Run() {
  thread_.connections().Add(this, place_);
  ReadRequest();
}

void Session::ResetRequest() {
  request_.ctx = context::Context::Background();
  request_.method.clear();
  request_.target.clear();
  request_.path.clear();
  request_.raw_query.clear();
  request_.header.Clear();
  if (request_.body.capacity() > kKeptBodyCapacity) {
    request_.body = std::string();
  } else {
    request_.body.clear();
  }
  request_.path_params.clear();
  request_.timers = nullptr;
  request_.remote_addr = remote_addr_;
}

void Session::ReadRequest(Clock::time_point idle_since) {
  if (phase_ == Phase::kClosed) return;
  if (state_->stopping.load() && buffer_.size() == 0) return Close();
  phase_ = Phase::kIdle;
  thread_.connections().SetIdle(place_, true);
  ResetRequest();
  parser_.emplace(request_, state_->budget);
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(state_->options.body_limit);
  deadline_ = idle_since + state_->options.header_timeout;
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                            self->Guarded([&] { self->OnHeader(ec); });
                          });
}

void Session::OnHeader(boost::system::error_code ec) {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kReading;
  thread_.connections().SetIdle(place_, false);
  if (ec) return OnReadError(ec);
  if (parser_->expects_continue() && !parser_->is_done()) {
    // The body is within the limit (a larger Content-Length failed above): ask for it.
    asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](boost::system::error_code wec, size_t) {
                        if (wec) return self->Close();
                        self->Guarded([&] { self->ReadBody(); });
                      });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  if (phase_ == Phase::kClosed) return;
  if (parser_->is_done()) return Dispatch();
  deadline_ = Clock::now() + state_->options.header_timeout;
  http::async_read(socket_, buffer_, *parser_,
                   [self = shared_from_this()](boost::system::error_code ec, size_t) {
                     self->Guarded([&] { self->OnBody(ec); });
                   });
}

void Session::OnBody(boost::system::error_code ec) {
  if (phase_ == Phase::kClosed) return;
  if (ec) return OnReadError(ec);
  Dispatch();
}

void Session::OnReadError(boost::system::error_code ec) {
  if (ec == http::error::body_limit) {
    return Reject(
        413, "PayloadTooLargeError",
        "Request body is larger than " + std::to_string(state_->options.body_limit) + " bytes");
  }
  if (ec == http::error::header_limit) {
    return Reject(431, "RequestHeaderFieldsTooLargeError", "Request header is too large");
  }
  if (ec == ParseError::kUnknownCoding) {
    return Reject(501, "NotImplementedError", "Transfer-Encoding is not supported");
  }
  if (ec == ParseError::kBadFraming) {
    return Reject(400, "BadRequestError", "Transfer-Encoding must be chunked alone");
  }
  if (ec == ParseError::kBadHost) {
    return Reject(400, "BadRequestError", "Request must have exactly one Host header");
  }
  if (ec == ParseError::kOverBudget) {
    return Reject(503, "ServiceUnavailableError", "Server is busy, try again later", true);
  }
  // A parse failure after some bytes came: tell the peer. End of stream, a reset,
  // a time-out or a close on shutdown end the connection without a word.
  if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return Reject(400, "BadRequestError", "Malformed HTTP request");
  }
  Close();
}

void Session::Dispatch() {
  version_ = parser_->version();
  keep_alive_ = parser_->keep_alive();
  head_ = request_.method == "HEAD";
  close_after_ = false;
  Reservation body_bytes = parser_->TakeBodyReservation();
  parser_.reset();
  phase_ = Phase::kHandling;
  deadline_ = Clock::time_point::max();
  const auto& classify = state_->app.execution;
  if (classify && classify(request_) == Execution::kNonBlocking) {
    return RunInline(std::move(body_bytes));
  }
  Submit(std::move(body_bytes));
}

void Session::RunInline(Reservation body_bytes) {
  // The request's log lines go out in one write, after its answer.
  logutil::LineBatch log_lines;
  SessionWriter writer(shared_from_this(), std::move(spare_header_), std::move(body_),
                       /*shared=*/false);
  auto start = Clock::now();
  RunChain(*state_, writer, request_);
  auto took = Clock::now() - start;
  if (took > kNonBlockingBudget) {
    state_->logger.WarnContext(request_.ctx, "non-blocking route held its I/O thread too long",
                               {{"method", request_.method},
                                {"path", request_.path},
                                logutil::DurationAttr("duration", took)});
  }
  body_bytes.Release();
  writer.Finish();  // on this thread: the answer is on its way when this returns
}

void Session::Submit(Reservation body_bytes) {
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  request_.ctx = std::move(ctx);
  request_.timers = &thread_.deadlines();
  cancel_ = std::move(cancel);
  auto req = std::make_shared<Request>(std::move(request_));
  auto writer = std::make_shared<SessionWriter>(shared_from_this(), std::move(spare_header_),
                                                std::move(body_));
  // The handler's thread may write the answer itself only when the peer watch
  // will tell this thread that the next request came: not when bytes of it were
  // read already, nor when the connection closes after this answer.
  bool direct = buffer_.size() == 0 && keep_alive_ && !close_after_;
  {
    std::lock_guard lock(handoff_mu_);
    handoff_ = direct ? Handoff::kDirect : Handoff::kIoThread;
    direct_framing_ = AnswerFraming{version_, keep_alive_, head_};
  }
  bool queued = state_->pool.TrySubmit(
      [state = state_, writer, req, hold = PoolHold(state_, std::move(body_bytes))]() mutable {
        RunChain(*state, *writer, *req);
        writer->Finish();
      });
  if (!queued) {
    // Nothing ran: the connection itself says the server is busy.
    EndDirect();
    cancel_ = context::Canceler();
    Send(OwnAnswer(*req, 503, "ServiceUnavailableError", "Server is busy, try again later", true));
    return;
  }
  WatchPeer();
}

void Session::WatchPeer() {
  socket_.async_wait(tcp::socket::wait_read,
                     [self = shared_from_this()](boost::system::error_code ec) {
                       if (ec) return;
                       self->Guarded([&] { self->OnPeerReadable(); });
                     });
}

void Session::OnPeerReadable() {
  // The usual way on: the handler's thread wrote the answer, and this is the
  // peer's next request (or its close, which the next read sees).
  if (auto at = TakeWritten()) return ResumeAfter(*at);
  if (phase_ != Phase::kHandling) return;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return WatchPeer();
  // Data or a close with no watch left behind: from here on this thread writes
  // the answer, unless it is out already.
  if (auto at = EndDirect()) return ResumeAfter(*at);
  if (n <= 0) {
    // The peer closed or reset: nobody waits for this answer any more.
    cancel_();
  }
  // Otherwise a pipelined request is waiting; it is read once this answer is out.
}

std::optional<Session::Clock::time_point> Session::EndDirect() {
  std::lock_guard lock(handoff_mu_);
  if (handoff_ == Handoff::kWritten) {
    handoff_ = Handoff::kIoThread;
    return written_at_;
  }
  if (handoff_ == Handoff::kDirect) handoff_ = Handoff::kIoThread;
  return std::nullopt;
}

std::optional<Session::Clock::time_point> Session::TakeWritten() {
  std::lock_guard lock(handoff_mu_);
  if (handoff_ != Handoff::kWritten) return std::nullopt;
  handoff_ = Handoff::kIoThread;
  return written_at_;
}

void Session::ResumeAfter(Clock::time_point at) {
  cancel_ = context::Canceler();
  boost::system::error_code ec;
  socket_.cancel(ec);  // the peer watch, when it still waits
  ReadRequest(at);
}

bool Session::WriteDirect(Answer& answer) {
  AnswerFraming f;
  {
    std::lock_guard lock(handoff_mu_);
    if (handoff_ != Handoff::kDirect) return false;
    f = direct_framing_;
  }
  // Framed outside the lock; a buffer of this thread's keeps the head.
  thread_local std::string head;
  head.clear();
  bool send_body = AppendAnswerHead(answer, f.version, /*keep_alive=*/true, f.head, head);
  std::string_view body = send_body ? std::string_view(answer.body) : std::string_view();
  size_t total = head.size() + body.size();
  ssize_t n;
  {
    std::lock_guard lock(handoff_mu_);
    // A shutdown that began meanwhile wants "Connection: close": the I/O thread
    // frames it so.
    if (handoff_ != Handoff::kDirect || state_->stopping.load()) return false;
    std::array<iovec, 2> iov{iovec{head.data(), head.size()},
                             iovec{const_cast<char*>(body.data()), body.size()}};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = body.empty() ? 1 : 2;
    n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(total)) {
      handoff_ = Handoff::kWritten;
      written_at_ = Clock::now();
      return true;
    }
    handoff_ = Handoff::kIoThread;
  }
  // Nothing went out (a full send buffer, or a failure the I/O thread's own write
  // meets again and closes on): the I/O thread writes it all.
  if (n <= 0) return false;
  // The peer reads slowly: the I/O thread writes the rest.
  std::string rest_of_body = send_body ? std::move(answer.body) : std::string();
  asio::post(thread_.context(),
             [self = shared_from_this(), h = std::string(head), b = std::move(rest_of_body),
              sent = static_cast<size_t>(n)]() mutable {
               self->Guarded([&] {
                 if (self->phase_ != Phase::kHandling) return;
                 self->phase_ = Phase::kWriting;
                 self->cancel_ = context::Canceler();
                 boost::system::error_code ec;
                 self->socket_.cancel(ec);  // ends the peer watch
                 self->head_bytes_ = std::move(h);
                 self->body_ = std::move(b);
                 self->Transmit(true, sent);
               });
             });
  return true;
}

void Session::Deliver(Answer answer) {
  if (thread_.context().get_executor().running_in_this_thread()) {
    return Guarded([&] { Send(std::move(answer)); });
  }
  if (WriteDirect(answer)) return;
  asio::post(thread_.context(), [self = shared_from_this(), a = std::move(answer)]() mutable {
    self->Guarded([&] { self->Send(std::move(a)); });
  });
}

void Session::Send(Answer answer) {
  if (phase_ == Phase::kClosed || phase_ == Phase::kWriting || phase_ == Phase::kLingering) return;
  // Every request has one answer; should the handler's thread have written it
  // (a failure of this thread after the hand-off), this one has nowhere to go.
  if (EndDirect()) return Close();
  phase_ = Phase::kWriting;
  cancel_ = context::Canceler();
  boost::system::error_code ec;
  socket_.cancel(ec);  // ends the peer watch

  bool keep_alive = keep_alive_ && !close_after_ && !state_->stopping.load();
  head_bytes_.clear();
  body_.clear();
  if (AppendAnswerHead(answer, version_, keep_alive, head_, head_bytes_)) {
    body_ = std::move(answer.body);
  }
  spare_header_ = std::move(answer.header);
  spare_header_.Clear();
  Transmit(keep_alive, 0);
}

void Session::Transmit(bool keep_alive, size_t sent) {
  // Most answers fit in the socket's send buffer: one non-blocking send puts the
  // answer out, and the connection goes on to its next request without a write
  // operation of the event loop. It goes on through the event loop all the same
  // (not from here): an answer may be sent from within the chain that is still
  // running on this request (a 504 of the timeout stage), and by the time the
  // loop comes back to this connection the peer has mostly sent its next request,
  // which the read then finds at once. The next request is read only once the
  // whole answer is out, so a connection has at most one answer queued.
  sent += SendNow(sent);
  if (sent == head_bytes_.size() + body_.size()) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), keep_alive] {
      self->Guarded([&] { self->OnWrite({}, keep_alive); });
    });
    return;
  }
  size_t head_sent = std::min(sent, head_bytes_.size());
  size_t body_sent = sent - head_sent;
  answer_bytes_ = Reservation(&state_->budget);
  answer_bytes_.ForceTo(head_bytes_.size() + body_.size() - sent);
  deadline_ = Clock::now() + state_->options.header_timeout;
  std::array<asio::const_buffer, 2> buffers{asio::buffer(head_bytes_) + head_sent,
                                            asio::buffer(body_) + body_sent};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this(), keep_alive](boost::system::error_code wec, size_t) {
                      self->Guarded([&] { self->OnWrite(wec, keep_alive); });
                    });
}

size_t Session::SendNow(size_t sent) {
  size_t head_sent = std::min(sent, head_bytes_.size());
  size_t body_sent = sent - head_sent;
  std::array<iovec, 2> iov{iovec{head_bytes_.data() + head_sent, head_bytes_.size() - head_sent},
                           iovec{body_.data() + body_sent, body_.size() - body_sent}};
  msghdr msg{};
  msg.msg_iov = iov[0].iov_len > 0 ? &iov[0] : &iov[1];
  msg.msg_iovlen = iov[0].iov_len > 0 && iov[1].iov_len > 0 ? 2 : 1;
  if (msg.msg_iov->iov_len == 0) return 0;
  ssize_t n;
  do {
    n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

void Session::OnWrite(boost::system::error_code ec, bool keep_alive) {
  answer_bytes_.Release();
  // The body's memory serves the next answer (the writer of the next request
  // takes it), unless it grew large.
  if (body_.capacity() > kKeptAnswerCapacity) {
    body_ = std::string();
  } else {
    body_.clear();
  }
  if (phase_ == Phase::kClosed) return;
  if (ec) return Close();
  if (!keep_alive) return close_after_ ? LingerClose() : Close();
  ReadRequest();
}

Answer Session::OwnAnswer(Request& request, int status, std::string_view error,
                          std::string_view message, bool retry_later) {
  Handler answer = [&](ResponseWriter& w, Request& r) {
    std::string req_id = requestid::FromContext(r.ctx);
    if (req_id.empty()) {
      req_id = requestid::New();
      w.header().Set("X-Request-Id", req_id);
    }
    if (retry_later) w.header().Set("Retry-After", "1");
    WriteErrorBody(w, req_id, status, error, message);
  };
  ResponseRecorder rec;
  request.ctx = context::Context::Background();
  request.timers = nullptr;
  request.remote_addr = remote_addr_;
  if (state_->app.frame) {
    state_->app.frame(answer)(rec, request);
  } else {
    answer(rec, request);
  }
  return Answer{rec.status() == 0 ? status : rec.status(), std::move(rec.header()), rec.body()};
}

void Session::Reject(int status, std::string_view error, std::string_view message,
                     bool retry_later) {
  if (parser_) {
    version_ = parser_->version();
    parser_.reset();
  }
  head_ = request_.method == "HEAD";
  keep_alive_ = false;
  close_after_ = true;
  phase_ = Phase::kHandling;
  Send(OwnAnswer(request_, status, error, message, retry_later));
}

void Session::LingerClose() {
  phase_ = Phase::kLingering;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_send, ec);
  deadline_ = Clock::now() + kLinger;
  Discard(std::make_shared<std::array<char, 16384>>(), 0);
}

void Session::Discard(std::shared_ptr<std::array<char, 16384>> buf, size_t total) {
  socket_.async_read_some(asio::buffer(*buf), [self = shared_from_this(), buf, total](
                                                  boost::system::error_code ec, size_t n) {
    if (self->phase_ != Phase::kLingering) return;
    if (ec || total + n > kLingerBytes) return self->Close();
    self->Discard(buf, total + n);
  });
}

void Session::TakeUpWrittenAnswer() {
  if (phase_ != Phase::kHandling) return;
  if (auto at = TakeWritten()) ResumeAfter(*at);
}

void Session::CloseIfIdle() {
  TakeUpWrittenAnswer();  // which closes, as the server stops
  if (phase_ == Phase::kIdle && buffer_.size() == 0) Close();
}

void Session::CheckDeadline(Clock::time_point now) {
  // The connection waits for its next request from when the answer went out.
  TakeUpWrittenAnswer();
  if (phase_ != Phase::kClosed && now >= deadline_) Close();
}

void Session::Close() {
  if (phase_ == Phase::kClosed) return;
  bool lingering = phase_ == Phase::kLingering;
  phase_ = Phase::kClosed;
  deadline_ = Clock::time_point::max();
  cancel_();
  boost::system::error_code ec;
  {
    // Under the lock: a handler's thread writing the answer is done with the
    // descriptor before it closes, and none writes to it afterwards.
    std::lock_guard lock(handoff_mu_);
    handoff_ = Handoff::kClosed;
    if (!lingering) socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }
  thread_.connections().Remove(place_);
  if (counted_) {
    counted_ = false;
    state_->Closed();
  }
}

}  // namespace kolvarine::server
