#include "internal/server/server.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <future>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "internal/server/io_thread.h"
#include "internal/server/session.h"

namespace kolvarine::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// After a failed accept (out of descriptors, say) wait before the next, from
// this long up to kAcceptRetryMax, rather than spinning.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr auto kAcceptRetryMax = std::chrono::seconds(1);
// After the grace is over and every connection was closed, how long the sessions
// get to unwind before the I/O threads are stopped regardless.
constexpr auto kUnwind = std::chrono::seconds(5);
// Descriptors kept for the rest of the process (database and Redis connections,
// log files) when the connection cap is derived from the limit.
constexpr uint64_t kReservedDescriptors = 256;
constexpr uint64_t kDefaultMaxConnections = 1 << 16;

std::string JoinHostPort(const std::string& host, uint16_t port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

// The soft descriptor limit raised to the hard one; returns the soft limit now.
uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

int CoresAvailable() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// `o` with its defaults filled in.
ServerOptions Resolved(ServerOptions o) {
  uint64_t descriptors = RaiseDescriptorLimit();
  if (o.io_threads < 1) o.io_threads = CoresAvailable();
  if (o.max_connections == 0) {
    uint64_t room = descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                           : descriptors / 2;
    o.max_connections = static_cast<size_t>(std::clamp<uint64_t>(room, 1, kDefaultMaxConnections));
  }
  return o;
}

// How often the I/O threads look for connections past their read or write time.
std::chrono::milliseconds SweepPeriod(std::chrono::milliseconds header_timeout) {
  return std::clamp(header_timeout / 4, std::chrono::milliseconds(10),
                    std::chrono::milliseconds(1000));
}

// On `thread`: a new connection. At the cap it takes the place of the connection
// of this thread that has waited longest for a request; with none waiting, it is
// closed at once.
void Admit(const std::shared_ptr<ServerState>& state, IoThread& thread, tcp::socket socket) {
  if (state->stopping.load()) return;
  if (state->connections.load() >= state->options.max_connections) {
    Session* idle = thread.connections().LongestIdle();
    if (idle == nullptr) {
      // Connections whose answers the handler threads wrote wait for a request
      // too, although this thread has not seen it yet.
      for (Session* s : thread.connections().All()) s->TakeUpWrittenAnswer();
      idle = thread.connections().LongestIdle();
    }
    if (idle == nullptr) return;  // the socket closes as it goes
    idle->Close();
  }
  std::make_shared<Session>(std::move(socket), thread, state)->Run();
}

}  // namespace

class Server::Impl {
 public:
  Impl(const ServerOptions& options, Application app, const logutil::Logger& logger)
      : state_(std::make_shared<ServerState>(Resolved(options), std::move(app), logger)) {
    for (int i = 0; i < state_->options.io_threads; ++i) {
      threads_.push_back(
          std::make_unique<IoThread>(state_->logger, SweepPeriod(state_->options.header_timeout)));
    }
    acceptor_.emplace(threads_[0]->context());
    retry_.emplace(threads_[0]->context());
  }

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
    tcp::resolver resolver(threads_[0]->context());
    auto results = resolver.resolve(host, std::to_string(o.port),
                                    tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return fail("lookup", ec);
    tcp::endpoint ep = results.begin()->endpoint();
    acceptor_->open(ep.protocol(), ec);
    if (ec) return fail("socket", ec);
    acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (ec) return fail("setsockopt", ec);
    acceptor_->bind(ep, ec);
    if (ec) return fail("bind", ec);
    acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen", ec);
    auto local = acceptor_->local_endpoint(ec);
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
    for (auto& t : threads_) t->Start();
    asio::post(threads_[0]->context(), [this] { Accept(); });
    state_->logger.Info("HTTP server listening", {{"addr", addr_}});
  }

  bool Shutdown(std::chrono::milliseconds grace) {
    if (shut_down_) return true;
    shut_down_ = true;
    auto until = std::chrono::steady_clock::now() + grace;
    if (started_) state_->logger.Info("shutting down HTTP server", {{"addr", addr_}});
    state_->stopping.store(true);
    StopAccepting();
    OnEachThread([](IoThread& t) {
      for (Session* s : t.connections().All()) s->CloseIfIdle();
    });

    bool drained = state_->WaitIdle(until);
    if (!drained && started_) {
      state_->logger.Error("HTTP server shutdown error", {{"error", "context deadline exceeded"}});
    }
    // Whatever is left closes now (cancelling the contexts of handlers still
    // running), before the pool drops the tasks that never started.
    OnEachThread([](IoThread& t) {
      for (Session* s : t.connections().All()) s->Close();
    });
    // Waits for the handlers still running; the queued ones never start.
    state_->pool.Stop();
    if (!drained) state_->WaitIdle(std::chrono::steady_clock::now() + kUnwind);
    for (auto& t : threads_) t->Stop();
    return drained;
  }

 private:
  // On the acceptor's thread. Connections go to the I/O threads in turn.
  void Accept() {
    IoThread& target = *threads_[next_thread_++ % threads_.size()];
    acceptor_->async_accept(
        target.context(), [this, &target](boost::system::error_code ec, tcp::socket socket) {
          if (!acceptor_->is_open() || ec == asio::error::operation_aborted) return;
          if (ec) return RetryAccept(ec);
          backoff_ = {};
          asio::post(target.context(), [state = state_, &target, s = std::move(socket)]() mutable {
            Admit(state, target, std::move(s));
          });
          Accept();
        });
  }

  // One line per episode of failures, however many attempts it takes.
  void RetryAccept(const boost::system::error_code& ec) {
    if (backoff_.count() == 0) {
      state_->logger.Warn("accept failed", {{"error", ec.message()}});
      backoff_ = kAcceptRetry;
    } else {
      backoff_ = std::min<std::chrono::milliseconds>(backoff_ * 2, kAcceptRetryMax);
    }
    retry_->expires_after(backoff_);
    retry_->async_wait([this](boost::system::error_code wec) {
      if (!wec) Accept();
    });
  }

  // Closes the listening socket on its thread and waits for that, so that new
  // connections are refused once Shutdown goes on.
  void StopAccepting() {
    auto close = [this] {
      boost::system::error_code ec;
      retry_->cancel();
      acceptor_->close(ec);
    };
    if (!started_) return close();
    std::promise<void> done;
    asio::post(threads_[0]->context(), [&] {
      close();
      done.set_value();
    });
    done.get_future().wait();
  }

  // Runs `f` on every I/O thread and returns once all have run it.
  template <typename F>
  void OnEachThread(F f) {
    if (!started_) return;
    std::latch done(static_cast<std::ptrdiff_t>(threads_.size()));
    for (auto& t : threads_) {
      asio::post(t->context(), [&f, &done, thread = t.get()] {
        f(*thread);
        done.count_down();
      });
    }
    done.wait();
  }

  std::shared_ptr<ServerState> state_;
  std::vector<std::unique_ptr<IoThread>> threads_;
  // On the first I/O thread.
  std::optional<tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_;
  size_t next_thread_ = 0;
  std::chrono::milliseconds backoff_{0};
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
