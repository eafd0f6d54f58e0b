#ifndef KOLVARINE_INTERNAL_DATABASE_REDIS_FAKE_SERVER_H_
#define KOLVARINE_INTERNAL_DATABASE_REDIS_FAKE_SERVER_H_

// A scripted server on a loopback port, for tests: every command it receives is
// recorded and answered with the raw bytes a handler returns, so a test can
// play a broken, hostile or redirecting server. Test-only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/redis/codec.h"

namespace kolvarine::redis::testing {

class FakeServer {
 public:
  // What to do with one command: bytes to send back (possibly none), or
  // nullopt to close the connection without an answer.
  using Handler = std::function<std::optional<std::string>(const Args&)>;

  explicit FakeServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof(sa);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      return;
    }
    addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~FakeServer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
    }
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : workers_) t.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }

  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "127.0.0.1:port", or empty when the socket could not be set up.
  const std::string& addr() const { return addr_; }

  // Every command received so far, in order.
  std::vector<Args> Received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  // Bytes sent to the server that it has not read yet, on all connections.
  int Unread() {
    std::lock_guard lock(mu_);
    int total = 0;
    for (int fd : conns_) {
      int n = 0;
      if (::ioctl(fd, FIONREAD, &n) == 0) total += n;
    }
    return total;
  }
  // How many commands each read of the connections brought, in order (reads
  // that brought none are left out).
  std::vector<size_t> CommandsPerRead() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  // How many received commands are named `name`.
  int Count(const std::string& name) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& c : received_) n += !c.empty() && c[0] == name;
    return n;
  }

 private:
  void AcceptLoop() {
    for (;;) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) < 0) return;
      {
        std::lock_guard lock(mu_);
        if (stopping_) return;
      }
      if ((p.revents & POLLIN) == 0) continue;
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      conns_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    ReplyReader reader;  // a request is an array of bulk strings: a reply to this reader
    char buf[4096];
    bool open = true;
    while (open) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0 || !reader.Feed(buf, static_cast<size_t>(n))) break;
      bool counted = false;
      for (;;) {
        auto next = reader.Next();
        if (!next || !*next) break;
        Args cmd;
        for (const auto& e : (*next)->elements) cmd.push_back(e.str);
        {
          std::lock_guard lock(mu_);
          received_.push_back(cmd);
          if (!counted) reads_.push_back(0);
          counted = true;
          ++reads_.back();
        }
        auto answer = handler_(cmd);
        if (!answer) {
          open = false;
          break;
        }
        if (!SendAll(fd, *answer)) {
          open = false;
          break;
        }
      }
    }
    std::lock_guard lock(mu_);
    std::erase(conns_, fd);
    ::close(fd);
  }

  static bool SendAll(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::string addr_;
  std::thread acceptor_;
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<Args> received_;
  std::vector<size_t> reads_;
};

}  // namespace kolvarine::redis::testing

#endif  // KOLVARINE_INTERNAL_DATABASE_REDIS_FAKE_SERVER_H_
