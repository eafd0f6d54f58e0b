#ifndef KOLVARINE_INTERNAL_SERVER_SERVERTEST_H_
#define KOLVARINE_INTERNAL_SERVER_SERVERTEST_H_

// What the server's tests share: a loopback client that gives up after a few
// seconds, request builders, a gate for handlers to wait on, and a fixture that
// starts a server on a free loopback port with a logger the test can read.

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/parse.hpp>

#include "internal/libs/logutil/json_handler.h"
#include "internal/server/server.h"

namespace kolvarine::server::servertest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Response = http::response<http::string_body>;

// A loopback client whose every step gives up after a few seconds, so that a
// server fault fails the test instead of hanging it.
class Client {
 public:
  explicit Client(uint16_t port) {
    stream_.expires_after(5s);
    stream_.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                          [&](beast::error_code ec) { ec_ = ec; });
    Run();
  }
  bool connected() const { return !ec_; }

  void Send(std::string_view raw) {
    stream_.expires_after(5s);
    asio::async_write(stream_, asio::buffer(raw.data(), raw.size()),
                      [&](beast::error_code ec, size_t) { ec_ = ec; });
    Run();
  }

  // One answer, of any size.
  std::optional<Response> Read(std::chrono::milliseconds timeout = 5s) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    stream_.expires_after(timeout);
    beast::error_code got;
    http::async_read(stream_, buffer_, parser, [&](beast::error_code ec, size_t) { got = ec; });
    Run();
    if (got) return std::nullopt;
    return parser.release();
  }

  template <typename Parser>
  bool ReadWith(Parser& parser) {
    stream_.expires_after(5s);
    beast::error_code got;
    http::async_read(stream_, buffer_, parser, [&](beast::error_code ec, size_t) { got = ec; });
    Run();
    return !got;
  }

  // True when the server closes the connection within `timeout`.
  bool ClosedWithin(std::chrono::milliseconds timeout) {
    stream_.expires_after(timeout);
    char c;
    beast::error_code got;
    stream_.async_read_some(asio::buffer(&c, 1), [&](beast::error_code ec, size_t) { got = ec; });
    Run();
    return got && got != beast::error::timeout;
  }

  void Close() { stream_.close(); }

 private:
  void Run() {
    ioc_.restart();
    ioc_.run();
  }

  asio::io_context ioc_;
  beast::tcp_stream stream_{ioc_};
  beast::flat_buffer buffer_;
  beast::error_code ec_;
};

inline std::string Get(std::string_view target, std::string_view extra = "") {
  return std::string("GET ") + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" +
         std::string(extra) + "\r\n";
}

inline boost::json::object Json(const Response& res) {
  return boost::json::parse(res.body()).as_object();
}

// Opens once; handlers wait on it.
struct Gate {
  std::promise<void> p;
  std::shared_future<void> f = p.get_future().share();
  void Open() { p.set_value(); }
  // Bounded, so that a failed test ends instead of waiting on its server forever.
  void Wait() const { f.wait_for(10s); }
};

class ServerFixture : public ::testing::Test {
 protected:
  std::unique_ptr<Server> Start(ServerOptions options, Handler handler) {
    return Start(options, Application{std::move(handler), nullptr, nullptr});
  }
  std::unique_ptr<Server> Start(ServerOptions options, Application app) {
    options.address = "127.0.0.1";
    auto s = Server::Listen(options, std::move(app), logger_);
    EXPECT_TRUE(s.has_value()) << s.error().Text();
    if (!s) return nullptr;
    (*s)->Start();
    return std::move(*s);
  }
  bool Logged(std::string_view msg) {
    for (const auto& line : out_->Lines()) {
      if (line.find("\"msg\":\"" + std::string(msg) + "\"") != std::string::npos) return true;
    }
    return false;
  }

  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo)};
};

}  // namespace kolvarine::server::servertest

#endif  // KOLVARINE_INTERNAL_SERVER_SERVERTEST_H_
