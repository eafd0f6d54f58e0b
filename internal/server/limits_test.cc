// What bounds the server under hostile or unlucky load: open connections,
// descriptors, the memory of bodies and answers, and failures on an I/O thread.

#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <future>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "internal/server/servertest.h"

namespace kolvarine::server {
namespace {

using namespace servertest;
using LimitsTest = ServerFixture;

size_t OpenDescriptors() {
  size_t n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n - 3;  // ".", ".." and the directory itself
}

size_t Count(const std::vector<std::string>& lines, std::string_view msg) {
  size_t n = 0;
  for (const auto& line : lines)
    n += line.find("\"msg\":\"" + std::string(msg) + "\"") != line.npos;
  return n;
}

TEST_F(LimitsTest, AtTheConnectionCapTheLongestIdleConnectionMakesRoom) {
  ServerOptions o;
  o.io_threads = 1;
  o.max_connections = 3;
  auto server = Start(o, [](ResponseWriter& w, Request& r) { w.Write(r.path); });
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<Client>(server->port()));
    idle.back()->Send(Get("/idle"));
    ASSERT_TRUE(idle.back()->Read());
  }
  Client late(server->port());
  late.Send(Get("/late"));
  auto res = late.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "/late");
  EXPECT_TRUE(idle[0]->ClosedWithin(3s));  // the one idle longest
  idle[1]->Send(Get("/still"));
  auto still = idle[1]->Read();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->body(), "/still");
}

TEST_F(LimitsTest, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit lowered{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lowered), 0);
  if (lowered.rlim_max == RLIM_INFINITY || lowered.rlim_max < 512) GTEST_SKIP() << "no room";
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto server = Start({}, [](ResponseWriter&, Request&) {});
  ASSERT_TRUE(server);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, now.rlim_max);
}

// Out of descriptors, the server waits and tries again, logging once per episode
// rather than once per attempt, and serves again once descriptors are free.
TEST_F(LimitsTest, AcceptFailuresBackOffWithOneLineAnEpisode) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer runtimes open descriptors for their own checks, and misreport
  // when none is left.
  GTEST_SKIP() << "not under the sanitizers: they need descriptors of their own";
#endif
  auto server = Start({}, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  ASSERT_TRUE(server);
  asio::io_context ioc;
  std::vector<tcp::socket> sockets;
  for (int i = 0; i < 4; ++i) {
    sockets.emplace_back(ioc);
    sockets.back().open(tcp::v4());
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit full = saved;
  full.rlim_cur = OpenDescriptors();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  // The kernel completes the handshakes; the server cannot take them.
  for (auto& s : sockets)
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
  std::this_thread::sleep_for(600ms);
  size_t failed = Count(out_->Lines(), "accept failed");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(failed, 1u);

  const std::string get = Get("/");
  asio::write(sockets[0], asio::buffer(get));
  beast::flat_buffer buffer;
  Response res;
  beast::error_code ec;
  http::read(sockets[0], buffer, res, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(res.body(), "ok");
}

// Bodies take memory as their bytes arrive, not as declared, from one budget
// shared by every connection; the request that would go past it gets 503.
TEST_F(LimitsTest, BodiesDrawOnOneBudgetAsTheirBytesArrive) {
  ServerOptions o;
  o.buffer_limit = 64 << 10;
  std::atomic<int> handled{0};
  auto server = Start(o, [&](ResponseWriter& w, Request& r) {
    ++handled;
    w.Write(std::to_string(r.body.size()));
  });
  ASSERT_TRUE(server);
  auto head = [](size_t length) {
    return "POST /b HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  // Declared large, barely begun: they hold almost nothing.
  std::vector<std::unique_ptr<Client>> declared;
  for (int i = 0; i < 10; ++i) {
    declared.push_back(std::make_unique<Client>(server->port()));
    declared.back()->Send(head(1 << 20) + std::string(100, 'x'));
  }
  Client whole(server->port());
  whole.Send(head(40 << 10) + std::string(40 << 10, 'y'));
  auto res = whole.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), std::to_string(40 << 10));

  // Two halves that do not fit together.
  Client first(server->port()), second(server->port());
  first.Send(head(48 << 10) + std::string(40 << 10, 'a'));
  std::this_thread::sleep_for(100ms);
  second.Send(head(48 << 10) + std::string(40 << 10, 'b'));
  auto refused = second.Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->result_int(), 503);
  EXPECT_EQ(Json(*refused)["error"], "ServiceUnavailableError");
  EXPECT_TRUE(second.ClosedWithin(3s));
  first.Send(std::string(8 << 10, 'a'));
  auto done = first.Read();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->body(), std::to_string(48 << 10));
  EXPECT_EQ(handled.load(), 2);
}

// An answer waiting for a peer that does not read counts against the same
// budget, so a few such peers cannot make the server hold unbounded memory.
TEST_F(LimitsTest, AnswersWaitingForTheirReaderCountAgainstTheBudget) {
  ServerOptions o;
  o.buffer_limit = 4 << 20;
  std::promise<void> big_done;
  auto server = Start(o, [&](ResponseWriter& w, Request& r) {
    if (r.path != "/big") return w.Write("small");
    w.Write(std::string(16 << 20, 'z'));
    big_done.set_value();
  });
  ASSERT_TRUE(server);
  Client reader(server->port());
  reader.Send(Get("/big"));  // and does not read yet
  big_done.get_future().wait();
  std::this_thread::sleep_for(100ms);

  const std::string post = "POST /p HTTP/1.1\r\nHost: t\r\nContent-Length: 4\r\n\r\nbody";
  Client refused(server->port());
  refused.Send(post);
  auto res = refused.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 503);

  auto big = reader.Read(10s);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body().size(), size_t{16} << 20);
  Client later(server->port());
  later.Send(post);
  res = later.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

// A failure that escapes on an I/O thread (here out of the execution class
// callback) ends that request, never the process.
TEST_F(LimitsTest, AFailureOnAnIOThreadEndsOnlyItsConnection) {
  Application app;
  app.handler = [](ResponseWriter& w, Request&) { w.Write("ok"); };
  app.execution = [](const Request& r) {
    if (r.path == "/boom") throw std::bad_alloc();
    return Execution::kNonBlocking;
  };
  auto server = Start({}, app);
  ASSERT_TRUE(server);
  {
    Client c(server->port());
    c.Send(Get("/boom"));
    auto res = c.Read();
    if (res) {
      EXPECT_EQ(res->result_int(), 503);
    }
    EXPECT_TRUE(c.ClosedWithin(3s));
  }
  Client c(server->port());
  c.Send(Get("/ok"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "ok");
  EXPECT_TRUE(Logged("HTTP connection failed"));
}

}  // namespace
}  // namespace kolvarine::server
