#include "internal/server/session.h"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <exception>
#include <utility>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "internal/libs/hex/hex.h"
#include "internal/libs/requestid/requestid.h"
#include "internal/server/error_body.h"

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

// Where a handler writes. Finish() hands a copy of the answer to the connection's
// strand, once; everything written afterwards is dropped. It keeps the session
// alive while the handler runs, so the answer always has somewhere to go.
class SessionWriter final : public ResponseWriter {
 public:
  explicit SessionWriter(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  // Only the stage that holds the writer touches the header; the timeout stage
  // hands its own over under its lock.
  Header& header() override { return header_; }

  void WriteHeader(int status) override {
    std::lock_guard lock(mu_);
    if (!finished_ && status_ == 0) status_ = status;
  }
  void Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    if (finished_) return;
    if (status_ == 0) status_ = 200;
    body_.append(data);
  }
  int status() const override {
    std::lock_guard lock(mu_);
    return status_;
  }
  void Finish() override {
    Answer answer;
    {
      std::lock_guard lock(mu_);
      if (finished_) return;
      finished_ = true;
      answer.status = status_ == 0 ? 200 : status_;
      answer.header = header_;
      answer.body = std::move(body_);
    }
    asio::post(session_->executor(),
               [s = session_, a = std::move(answer)]() mutable { s->Send(std::move(a)); });
  }
  bool finished() const {
    std::lock_guard lock(mu_);
    return finished_;
  }

 private:
  std::shared_ptr<Session> session_;
  mutable std::mutex mu_;
  Header header_;
  int status_ = 0;
  std::string body_;
  bool finished_ = false;
};

std::string FormatEndpoint(const tcp::endpoint& ep) {
  std::string ip = ep.address().to_string();
  if (ep.address().is_v6()) ip = "[" + ip + "]";
  return ip + ":" + std::to_string(ep.port());
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string PercentDecode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex::DigitValue(in[i + 1]);
      int lo = hex::DigitValue(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

// Splits a request-target into the decoded path and the raw query. An absolute
// target ("http://host/a?b") is reduced to its path first.
void SplitTarget(std::string_view target, Request& r) {
  if (size_t scheme = target.find("://");
      scheme != std::string_view::npos && target.find('/') > scheme) {
    size_t slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  size_t q = target.find('?');
  if (q != std::string_view::npos) {
    r.raw_query = std::string(target.substr(q + 1));
    target = target.substr(0, q);
  }
  r.path = PercentDecode(target);
}

// A field name must be a token, and a value may not hold CR, LF or NUL.
bool SafeField(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f ||
        std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) !=
            std::string_view::npos) {
      return false;
    }
  }
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The "Date" field value for now, such as "Thu, 31 Dec 2026 10:00:00 GMT". Made once
// a second per thread.
const std::string& HttpDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  thread_local std::time_t cached_at = -1;
  thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    cached = fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                         kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_at = now;
  }
  return cached;
}

// The answer to write for a handler that let an exception out.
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
    state.handler(w, r);
  } catch (const std::exception& e) {
    AnswerFailure(w, state.logger, r, e.what());
  } catch (...) {
    AnswerFailure(w, state.logger, r, "unknown exception");
  }
}

// How long a non-blocking route may hold its I/O thread before a warning says
// that it was declared wrongly.
constexpr auto kNonBlockingBudget = std::chrono::milliseconds(1);

}  // namespace

uint64_t ServerState::AddSession(std::weak_ptr<Session> s) {
  std::lock_guard lock(mu);
  uint64_t id = next_id++;
  sessions.emplace(id, std::move(s));
  return id;
}

void ServerState::RemoveSession(uint64_t id) {
  {
    std::lock_guard lock(mu);
    sessions.erase(id);
  }
  changed.notify_all();
}

uint64_t ServerState::AddRunning(context::Canceler cancel) {
  std::lock_guard lock(mu);
  uint64_t id = next_id++;
  running.emplace(id, std::move(cancel));
  return id;
}

void ServerState::RemoveRunning(uint64_t id) {
  {
    std::lock_guard lock(mu);
    running.erase(id);
  }
  changed.notify_all();
}

bool ServerState::WaitIdle(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu);
  return changed.wait_until(lock, until, [this] { return sessions.empty() && running.empty(); });
}

Session::Session(tcp::socket socket, std::shared_ptr<ServerState> state)
    : stream_(std::move(socket)), state_(std::move(state)) {
  beast::error_code ec;
  auto ep = stream_.socket().remote_endpoint(ec);
  if (!ec) remote_addr_ = FormatEndpoint(ep);
  stream_.socket().set_option(tcp::no_delay(true), ec);
}

Session::~Session() {
  if (id_ != 0) state_->RemoveSession(id_);
}

void Session::Run() {
  id_ = state_->AddSession(weak_from_this());
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadRequest(); });
}

void Session::ReadRequest() {
  if (phase_ == Phase::kClosed) return;
  if (state_->stopping.load()) return Close();
  phase_ = Phase::kIdle;
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(state_->options.body_limit);
  stream_.expires_after(state_->options.header_timeout);
  http::async_read_header(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
}

void Session::OnHeader(beast::error_code ec) {
  if (phase_ == Phase::kClosed) return;
  if (ec) return OnReadError(ec);
  phase_ = Phase::kReading;
  auto& req = parser_->get();
  auto expect = req[http::field::expect];
  if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
    // The body is within the limit (a larger Content-Length failed above): ask for it.
    auto cont =
        std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
    http::async_write(stream_, *cont,
                      [self = shared_from_this(), cont](beast::error_code wec, size_t) {
                        if (wec) return self->Close();
                        self->ReadBody();
                      });
    return;
  }
  ReadBody();
}

void Session::ReadBody() {
  if (phase_ == Phase::kClosed) return;
  if (parser_->is_done()) return Dispatch();
  stream_.expires_after(state_->options.header_timeout);
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
}

void Session::OnBody(beast::error_code ec) {
  if (phase_ == Phase::kClosed) return;
  if (ec) return OnReadError(ec);
  Dispatch();
}

void Session::OnReadError(beast::error_code ec) {
  if (ec == http::error::body_limit) {
    return Reject(
        413, "PayloadTooLargeError",
        "Request body is larger than " + std::to_string(state_->options.body_limit) + " bytes");
  }
  if (ec == http::error::header_limit) {
    return Reject(431, "RequestHeaderFieldsTooLargeError", "Request header is too large");
  }
  // A parse failure after some bytes came: tell the peer. End of stream, a reset,
  // the read time-out or a close on shutdown end the connection without a word.
  if (&ec.category() == &http::make_error_code(http::error::end_of_stream).category() &&
      ec != http::error::end_of_stream && ec != http::error::partial_message) {
    return Reject(400, "BadRequestError", "Malformed HTTP request");
  }
  Close();
}

void Session::Reject(int status, std::string_view error, std::string_view message) {
  if (parser_) {
    version_ = parser_->get().version() == 10 ? 10 : 11;
    head_ = parser_->get().method() == http::verb::head;
  }
  keep_alive_ = false;
  close_after_ = true;
  ResponseRecorder rec;
  std::string req_id = requestid::New();
  rec.header().Set("X-Request-Id", req_id);
  WriteErrorBody(rec, req_id, status, error, message);
  Send(Answer{rec.status(), rec.header(), rec.body()});
}

void Session::Dispatch() {
  auto msg = parser_->release();
  parser_.reset();
  phase_ = Phase::kHandling;
  version_ = msg.version();
  keep_alive_ = msg.keep_alive();
  head_ = msg.method() == http::verb::head;
  close_after_ = false;
  stream_.expires_never();

  auto req = std::make_shared<Request>();
  auto [ctx, cancel] = context::WithCancel(context::Context::Background());
  req->ctx = ctx;
  cancel_ = cancel;
  req->method = std::string(msg.method_string());
  req->target = std::string(msg.target());
  SplitTarget(req->target, *req);
  for (const auto& field : msg) req->header.Add(field.name_string(), field.value());
  req->body = std::move(msg.body());
  req->remote_addr = remote_addr_;

  auto writer = std::make_shared<SessionWriter>(shared_from_this());
  if (state_->execution && state_->execution(*req) == Execution::kNonBlocking) {
    auto start = std::chrono::steady_clock::now();
    RunChain(*state_, *writer, *req);
    auto took = std::chrono::steady_clock::now() - start;
    if (took > kNonBlockingBudget) {
      state_->logger.WarnContext(
          req->ctx, "non-blocking route held its I/O thread too long",
          {{"method", req->method}, {"path", req->path}, logutil::DurationAttr("duration", took)});
    }
    writer->Finish();
    return;
  }
  // Leaves the server's list of running handlers when the task is done with, also
  // when it is dropped unrun at shutdown.
  uint64_t id = state_->AddRunning(cancel);
  std::shared_ptr<void> running(nullptr, [state = state_, id](void*) { state->RemoveRunning(id); });
  auto state = state_;
  bool queued = state_->pool.TrySubmit([state, writer, req, running] {
    RunChain(*state, *writer, *req);
    writer->Finish();
  });
  running.reset();
  if (!queued) {
    // Nothing ran: the connection itself says the server is busy.
    ResponseRecorder rec;
    std::string req_id = requestid::New();
    rec.header().Set("X-Request-Id", req_id);
    rec.header().Set("Retry-After", "1");
    WriteErrorBody(rec, req_id, 503, "ServiceUnavailableError", "Server is busy, try again later");
    Send(Answer{rec.status(), rec.header(), rec.body()});
    return;
  }
  WatchPeer();
}

void Session::WatchPeer() {
  stream_.socket().async_wait(
      tcp::socket::wait_read,
      asio::bind_executor(stream_.get_executor(), [self =
                                                       shared_from_this()](beast::error_code ec) {
        if (ec || self->phase_ != Phase::kHandling) return;
        char c;
        ssize_t n = ::recv(self->stream_.socket().native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          // The peer closed or reset: nobody waits for this answer any more.
          self->cancel_();
          return;
        }
        if (n < 0) return self->WatchPeer();
        // A pipelined request is waiting; it is read once this answer is out.
      }));
}

void Session::Send(Answer answer) {
  if (phase_ == Phase::kClosed) return;
  phase_ = Phase::kWriting;
  beast::error_code ec;
  stream_.socket().cancel(ec);  // ends the peer watch

  int status = answer.status;
  if (status < 100 || status > 999) status = 500;
  auto res = std::make_shared<http::response<http::string_body>>();
  bool keep_alive = keep_alive_ && !close_after_ && !state_->stopping.load();
  try {
    res->version(version_);
    res->result(static_cast<unsigned>(status));
    for (const auto& [name, value] : answer.header.Fields()) {
      // The framing is the server's to decide, and a field that could split the
      // header block is never sent.
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding") ||
          beast::iequals(name, "Connection") || !SafeField(name, value)) {
        continue;
      }
      res->insert(name, value);
    }
    if (res->find(http::field::date) == res->end()) res->set(http::field::date, HttpDate());
    res->keep_alive(keep_alive);
    if (status < 200 || status == 204 || status == 304) {
      // These answers have no body by definition.
    } else if (head_) {
      res->content_length(answer.body.size());
    } else {
      res->body() = std::move(answer.body);
      res->prepare_payload();
    }
  } catch (const std::exception& e) {
    state_->logger.Error("HTTP answer not sent", {{"error", e.what()}});
    return Close();
  }
  response_ = res;
  stream_.expires_after(state_->options.header_timeout);
  http::async_write(stream_, *res,
                    [self = shared_from_this(), keep_alive](beast::error_code wec, size_t) {
                      self->OnWrite(wec, keep_alive);
                    });
}

void Session::OnWrite(beast::error_code ec, bool keep_alive) {
  response_.reset();
  if (phase_ == Phase::kClosed) return;
  if (ec) return Close();
  if (!keep_alive) return close_after_ ? LingerClose() : Close();
  ReadRequest();
}

void Session::LingerClose() {
  // The peer may still be sending the body we refused. Closing with unread bytes
  // would reset the connection and could destroy the answer before the peer reads
  // it, so stop sending and read what comes for a little while first.
  phase_ = Phase::kLingering;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(kLinger);
  Discard(std::make_shared<std::array<char, 16384>>(), 0);
}

void Session::Discard(std::shared_ptr<std::array<char, 16384>> buf, size_t total) {
  stream_.async_read_some(asio::buffer(*buf),
                          [self = shared_from_this(), buf, total](beast::error_code ec, size_t n) {
                            if (self->phase_ != Phase::kLingering) return;
                            if (ec || total + n > kLingerBytes) return self->Close();
                            self->Discard(buf, total + n);
                          });
}

void Session::CloseIfIdle() {
  if (phase_ == Phase::kIdle) Close();
}

void Session::Close() {
  if (phase_ == Phase::kClosed) return;
  bool lingering = phase_ == Phase::kLingering;
  phase_ = Phase::kClosed;
  beast::error_code ec;
  if (!lingering) stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.close();
}

}  // namespace kolvarine::server
