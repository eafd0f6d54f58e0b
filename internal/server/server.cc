#include "internal/server/server.h"

#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "internal/server/session.h"

namespace kolvarine::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// After a failed accept (out of descriptors, say) wait a little before the next,
// rather than spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// After the grace is over and every connection was closed, how long the sessions
// get to unwind before the I/O threads are stopped regardless.
constexpr auto kUnwind = std::chrono::seconds(5);

std::string JoinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace

class Server::Impl {
 public:
  Impl(const ServerOptions& options, Application app, const logutil::Logger& logger)
      : state_(std::make_shared<ServerState>(options, std::move(app), logger)),
        ioc_(options.io_threads < 1 ? 1 : options.io_threads),
        work_(asio::make_work_guard(ioc_)),
        acceptor_(asio::make_strand(ioc_)),
        retry_(acceptor_.get_executor()) {}

  ~Impl() {
    if (!shut_down_) Shutdown(std::chrono::milliseconds(0));
  }

  errutil::Status Bind() {
    const auto& o = state_->options;
    std::string host = o.address.empty() ? "0.0.0.0" : o.address;
    std::string shown = JoinHostPort(host, o.port);
    auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
      return errutil::Fail(errutil::Errorf("listen tcp {}: {}: {}", shown, step, ec.message()));
    };
    boost::system::error_code ec;
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(host, std::to_string(o.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return fail("lookup", ec);
    tcp::endpoint ep = results.begin()->endpoint();
    acceptor_.open(ep.protocol(), ec);
    if (ec) return fail("socket", ec);
    acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("setsockopt", ec);
    acceptor_.bind(ep, ec);
    if (ec) return fail("bind", ec);
    acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    auto local = acceptor_.local_endpoint(ec);
    if (ec) return fail("getsockname", ec);
    port_ = local.port();
    addr_ = JoinHostPort(host, port_);
    return {};
  }

  uint16_t port() const { return port_; }
  const std::string& addr() const { return addr_; }

  void Start() {
    if (started_ || shut_down_) return;
    started_ = true;
    state_->pool.Start();
    asio::post(acceptor_.get_executor(), [this] { Accept(); });
    int n = state_->options.io_threads < 1 ? 1 : state_->options.io_threads;
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    state_->logger.Info("HTTP server listening", {{"addr", addr_}});
  }

  bool Shutdown(std::chrono::milliseconds grace) {
    if (shut_down_) return true;
    shut_down_ = true;
    auto until = std::chrono::steady_clock::now() + grace;
    if (started_) state_->logger.Info("shutting down HTTP server", {{"addr", addr_}});
    state_->stopping.store(true);
    StopAccepting();
    ForEachSession([](Session& s) { s.CloseIfIdle(); });

    bool drained = state_->WaitIdle(until);
    if (!drained && started_) {
      state_->logger.Error("HTTP server shutdown error", {{"error", "context deadline exceeded"}});
      CancelRunning();
      ForEachSession([](Session& s) { s.Close(); });
    }
    // Waits for the handlers still running; the queued ones never start.
    state_->pool.Stop();
    if (!drained) state_->WaitIdle(std::chrono::steady_clock::now() + kUnwind);
    work_.reset();
    ioc_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    return drained;
  }

 private:
  void Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [this](boost::system::error_code ec, tcp::socket socket) {
                             if (!acceptor_.is_open() || ec == asio::error::operation_aborted)
                               return;
                             if (ec) {
                               state_->logger.Warn("accept failed", {{"error", ec.message()}});
                               retry_.expires_after(kAcceptRetry);
                               retry_.async_wait([this](boost::system::error_code wec) {
                                 if (!wec) Accept();
                               });
                               return;
                             }
                             std::make_shared<Session>(std::move(socket), state_)->Run();
                             Accept();
                           });
  }

  // Closes the listening socket on its strand and waits for that, so that new
  // connections are refused once Shutdown goes on.
  void StopAccepting() {
    auto close = [this] {
      boost::system::error_code ec;
      retry_.cancel();
      acceptor_.close(ec);
    };
    if (!started_) return close();
    std::promise<void> done;
    asio::post(acceptor_.get_executor(), [&] {
      close();
      done.set_value();
    });
    done.get_future().wait();
  }

  template <typename F>
  void ForEachSession(F f) {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(state_->mu);
      for (auto& [id, weak] : state_->sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
      }
    }
    for (auto& s : live) {
      asio::post(s->executor(), [s, f] { f(*s); });
    }
  }

  void CancelRunning() {
    std::vector<context::Canceler> cancels;
    {
      std::lock_guard lock(state_->mu);
      for (auto& [id, cancel] : state_->running) cancels.push_back(cancel);
    }
    for (auto& cancel : cancels) cancel();
  }

  std::shared_ptr<ServerState> state_;
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  std::vector<std::thread> threads_;
  uint16_t port_ = 0;
  std::string addr_;
  bool started_ = false;
  bool shut_down_ = false;
};

errutil::Result<std::unique_ptr<Server>> Server::Listen(const ServerOptions& options,
                                                        Application app,
                                                        const logutil::Logger& logger) {
  auto impl = std::make_unique<Impl>(options, std::move(app), logger);
  KV_RETURN_IF_ERROR(impl->Bind());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

uint16_t Server::port() const { return impl_->port(); }
std::string Server::addr() const { return impl_->addr(); }
void Server::Start() { impl_->Start(); }
bool Server::Shutdown(std::chrono::milliseconds grace) { return impl_->Shutdown(grace); }

}  // namespace kolvarine::server
