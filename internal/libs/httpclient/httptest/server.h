#ifndef KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_SERVER_H_
#define KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_SERVER_H_

// A small HTTP/1.1 server on 127.0.0.1 for tests of outbound clients: HTTPS with
// a certificate from a TestCA, or plain HTTP. Each connection is served on a
// thread of its own; the handler may be called from several threads at once.
//
//   auto ca = httptest::TestCA::Create("test CA");
//   auto server = httptest::Server::Start(handler, ca->Issue({"kms.us-east-1.amazonaws.com"}));
//   httpclient::Transport t{.ca_pem = ca->cert_pem(),
//                           .connect_to = {(*server)->ConnectTo("kms.us-east-1.amazonaws.com")}};

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/libs/errutil/err.h"
#include "internal/libs/httpclient/httptest/test_ca.h"

namespace kolvarine::httptest {

struct ServerRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // The first value of `name` (any letter case), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct ServerResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
};

using ServerHandler = std::function<ServerResponse(const ServerRequest&)>;

class Server {
 public:
  // HTTPS with `tls` when given, else plain HTTP, on a free loopback port.
  static errutil::Result<std::unique_ptr<Server>> Start(ServerHandler handler,
                                                        std::optional<KeyPair> tls);
  // Ends every connection and waits for their threads.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // The connect-to entry that sends `host`:`port` here.
  std::string ConnectTo(std::string_view host, uint16_t port = 443) const;
  // Requests answered so far.
  int requests() const { return requests_.load(); }

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<int> requests_{0};
};

}  // namespace kolvarine::httptest

#endif  // KOLVARINE_INTERNAL_LIBS_HTTPCLIENT_HTTPTEST_SERVER_H_
