/*
 * Serves HTTP over loopback sockets: one thread accepts connections and moves each socket to a new
 * thread, which reads requests, calls the handler and writes its answers until the connection
 * ends. The accept loop, the connection threads and the destructor share one mutex, which guards
 * the stop flag and the set of open descriptors. Shutdown sets the flag, shuts the sockets down,
 * joins the accept thread and then joins the connection threads.
 */
#include "internal/libs/httpclient/httptest/server.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kolvarine::httptest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

}  // namespace

// An absent header and one with an empty value both give ""; HasHeader tells them apart.
std::string ServerRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (boost::algorithm::iequals(k, name)) return v;
  }
  return "";
}

bool ServerRequest::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return boost::algorithm::iequals(h.first, name); });
}

struct Server::Impl {
  ServerHandler handler;
  std::optional<asio::ssl::context> tls;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::atomic<int>* requests = nullptr;

  std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::set<int> open_fds;  // guarded by mu
  std::vector<std::thread> threads;
  std::thread accept_thread;

  void AcceptLoop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io);
      acceptor.accept(socket, ec);
      // Held from the stop check until the descriptor is recorded and the thread started, so a new
      // connection either sees the flag and is dropped, or is in open_fds when the destructor
      // walks it.
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      // Answers go out at once, not held back for the client's acknowledgement.
      socket.set_option(tcp::no_delay(true), ec);
      open_fds.insert(socket.native_handle());
      threads.emplace_back([this, s = std::move(socket)]() mutable { Serve(std::move(s)); });
    }
  }

  void Serve(tcp::socket socket) {
    const int fd = socket.native_handle();
    if (tls) {
      asio::ssl::stream<tcp::socket&> stream(socket, *tls);
      beast::error_code ec;
      stream.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) ServeOn(stream);
    } else {
      ServeOn(socket);
    }
    std::lock_guard lock(mu);
    // Runs while `socket` is still open, as the parameter is destroyed after this body. Were the
    // socket closed first, the system could reuse the number and the destructor would shut down an
    // unrelated descriptor.
    open_fds.erase(fd);
  }

  template <typename Stream>
  void ServeOn(Stream& stream) {
    // Kept across requests: a read may take in bytes of the next request, which must still be
    // there on the next turn.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      http::request<http::string_body> req;
      http::read(stream, buffer, req, ec);
      if (ec) return;
      ServerRequest in{.method = std::string(req.method_string()),
                       .target = std::string(req.target()),
                       .headers = {},
                       .body = req.body()};
      for (const auto& field : req) {
        in.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      ServerResponse out = handler(in);
      // Counted once the handler returns, before the delay and the write, so a client that has its
      // answer finds it already counted.
      requests->fetch_add(1);
      if (out.delay.count() > 0) {
        std::unique_lock lock(mu);
        // True means the server is stopping and the request goes unanswered; false means the full
        // delay has passed.
        if (stopped_cv.wait_for(lock, out.delay, [this] { return stopping; })) return;
      }
      http::response<http::string_body> res{static_cast<http::status>(out.status), 11};
      for (const auto& [k, v] : out.headers) res.set(k, v);
      res.body() = std::move(out.body);
      res.keep_alive(req.keep_alive());
      // Derives Content-Length from the body, so it must come after the body is set.
      res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  // Set before the thread starts, because a connection may be served, and counted, at once.
  impl_->requests = &requests_;
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
}

errutil::Result<std::unique_ptr<Server>> Server::Start(ServerHandler handler,
                                                       std::optional<KeyPair> tls) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  beast::error_code ec;
  if (tls) {
    impl->tls.emplace(asio::ssl::context::tls_server);
    impl->tls->use_certificate_chain(asio::buffer(tls->cert_pem), ec);
    if (!ec) impl->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem, ec);
    if (ec) return errutil::Fail(errutil::Err("test server certificate: " + ec.message()));
  }
  // Port 0 lets the system pick a free port, which is read back after the bind. Each later step
  // runs only if `ec` is still clear, so the first error is the one reported.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errutil::Fail(errutil::Err("test server listen: " + ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() {
  {
    // Released before the joins: connection threads need this mutex to finish, so holding it would
    // deadlock.
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Wakes the blocked accept and every blocked read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stopped_cv.notify_all();
  // Joined first because only this thread adds to `threads`; afterwards the list no longer changes
  // and can be walked without the lock.
  impl_->accept_thread.join();
  for (std::thread& t : impl_->threads) t.join();
}

uint16_t Server::port() const { return impl_->port; }

std::string Server::ConnectTo(std::string_view host, uint16_t port) const {
  return std::string(host) + ":" + std::to_string(port) +
         ":127.0.0.1:" + std::to_string(impl_->port);
}

}  // namespace kolvarine::httptest
