#include "internal/server/server.h"

#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/server/middlewares/middlewares.h"
#include "internal/server/servertest.h"

namespace kolvarine::server {
namespace {

using namespace servertest;
using ServerTest = ServerFixture;

TEST_F(ServerTest, AnswersRequestsOnAKeptAliveConnection) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) {
    w.header().Set("X-Seen", r.method + " " + r.path + " q=" + r.raw_query +
                                 " h=" + r.header.Get("x-test") + " b=" + r.body);
    w.header().Set("X-Remote", r.remote_addr);
    w.WriteHeader(201);
    w.Write("made");
  });
  ASSERT_TRUE(server);
  EXPECT_TRUE(Logged("HTTP server listening"));
  Client c(server->port());
  ASSERT_TRUE(c.connected());
  for (int i = 0; i < 2; ++i) {
    c.Send(
        "POST /a%20b/?x=1%202 HTTP/1.1\r\nHost: t\r\nX-Test: v\r\nContent-Length: 4\r\n\r\nbody");
    auto res = c.Read();
    ASSERT_TRUE(res) << "request " << i;
    EXPECT_EQ(res->result_int(), 201);
    EXPECT_EQ(res->body(), "made");
    // The path as sent: routing never decodes it.
    EXPECT_EQ((*res)["X-Seen"], "POST /a%20b/ q=x=1%202 h=v b=body");
    EXPECT_TRUE((*res)["X-Remote"].starts_with("127.0.0.1:"));
    EXPECT_TRUE(res->keep_alive());
    EXPECT_TRUE((*res)[http::field::date].ends_with(" GMT"));
  }
  EXPECT_TRUE(server->Shutdown(1s));
  EXPECT_TRUE(Logged("shutting down HTTP server"));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) {
    if (r.path == "/first") std::this_thread::sleep_for(20ms);
    w.Write(r.path + (r.ctx.Done() ? " canceled" : ""));
  });
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send(Get("/first") + Get("/second"));
  auto first = c.Read();
  auto second = c.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), "/first");
  EXPECT_EQ(second->body(), "/second");
}

// Answers of pooled handlers on many kept-alive connections at once, some
// quick and some slow, some requests alone and some pipelined: every answer
// reaches its own connection, in order, and the connections stay in step.
TEST_F(ServerTest, PooledAnswersStayInStepOnManyConnections) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) {
    if (r.raw_query == "slow") std::this_thread::sleep_for(2ms);
    w.Write(r.path);
  });
  ASSERT_TRUE(server);
  constexpr int kClients = 8, kRounds = 60;
  std::vector<std::future<std::string>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&, c]() -> std::string {
      Client client(server->port());
      if (!client.connected()) return "no connection";
      for (int i = 0; i < kRounds; ++i) {
        std::string path = "/" + std::to_string(c) + "/" + std::to_string(i);
        bool pipelined = i % 3 == 2;
        client.Send(Get(path + (i % 4 == 1 ? "?slow" : "")) +
                    (pipelined ? Get(path + "/next") : ""));
        auto res = client.Read();
        if (!res || res->body() != path) return "at " + path;
        if (pipelined) {
          res = client.Read();
          if (!res || res->body() != path + "/next") return "at " + path + "/next";
        }
      }
      return "";
    }));
  }
  for (auto& c : clients) EXPECT_EQ(c.get(), "");
  EXPECT_TRUE(server->Shutdown(5s));
}

TEST_F(ServerTest, TheServerOwnsTheFraming) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) {
    w.header().Set("Content-Length", "999");
    w.header().Set("X-Split", "a\r\nSet-Cookie: evil=1");
    w.header().Set("Bad Name", "x");
    w.header().Set("X-Fine", "yes");
    if (r.path == "/empty") w.WriteHeader(204);
    w.Write("body");  // dropped for 204, not sent for HEAD
  });
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send(Get("/empty"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 204);
  EXPECT_EQ(res->body(), "");
  EXPECT_EQ((*res)["X-Fine"], "yes");
  EXPECT_FALSE(res->count("X-Split") || res->count("Set-Cookie") || res->count("Bad Name"));

  c.Send("HEAD /x HTTP/1.1\r\nHost: t\r\n\r\n");
  // A HEAD answer carries the length of the body it does not send.
  http::response_parser<http::empty_body> head;
  head.skip(true);
  ASSERT_TRUE(c.ReadWith(head));
  EXPECT_EQ(head.get()[http::field::content_length], "4");
  c.Send(Get("/x"));
  res = c.Read();  // the connection is still in step
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "body");
}

TEST_F(ServerTest, ListenFailsWhenThePortIsTaken) {
  auto first = Start({}, [](ResponseWriter&, Request&) {});
  ASSERT_TRUE(first);
  ServerOptions o;
  o.address = "127.0.0.1";
  o.port = first->port();
  auto second = Server::Listen(
      o, [](ResponseWriter&, Request&) {}, logger_);
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().Text().find("bind"), std::string::npos) << second.error().Text();
}

TEST_F(ServerTest, OverLimitBodiesGet413AndTheConnectionCloses) {
  ServerOptions o;
  o.body_limit = 16;
  std::atomic<int> handled{0};
  auto server = Start(o, [&](ResponseWriter& w, Request&) {
    ++handled;
    w.Write("ok");
  });
  ASSERT_TRUE(server);
  const std::string big(32, 'x');
  const std::string cases[] = {
      // Declared too large up front.
      "POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 32\r\n\r\n" + big,
      // Found too large while reading the chunks.
      "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n20\r\n" + big +
          "\r\n0\r\n\r\n",
      // Asked for permission first: refused without reading the body.
      "POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 32\r\n\r\n",
  };
  for (const auto& raw : cases) {
    Client c(server->port());
    c.Send(raw);
    auto res = c.Read();
    ASSERT_TRUE(res) << raw;
    EXPECT_EQ(res->result_int(), 413);
    EXPECT_EQ((*res)[http::field::content_type], "application/json");
    auto body = Json(*res);
    EXPECT_EQ(body["error"], "PayloadTooLargeError");
    EXPECT_EQ(body["statusCode"], 413);
    EXPECT_EQ(body["reqId"], (*res)["X-Request-Id"]);
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(c.ClosedWithin(3s));
  }
  EXPECT_EQ(handled.load(), 0);

  // Within the limit, and with 100-continue, the request goes through.
  Client c(server->port());
  c.Send("POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 16\r\n\r\n");
  auto cont = c.Read();
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->result_int(), 100);
  c.Send(std::string(16, 'y'));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 200);
}

TEST_F(ServerTest, MalformedRequestGets400) {
  auto server = Start({}, [](ResponseWriter&, Request&) {});
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send("NOT HTTP AT ALL\r\n\r\n");
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 400);
  EXPECT_EQ(Json(*res)["error"], "BadRequestError");
}

TEST_F(ServerTest, SlowOrSilentHeaderIsCutOff) {
  ServerOptions o;
  o.header_timeout = 100ms;
  auto server = Start(o, [](ResponseWriter& w, Request&) { w.Write("ok"); });
  ASSERT_TRUE(server);
  Client partial(server->port());
  partial.Send("GET / HTTP/1.1\r\nHost:");
  EXPECT_TRUE(partial.ClosedWithin(3s));
  Client silent(server->port());
  EXPECT_TRUE(silent.ClosedWithin(3s));
  // An idle kept-alive connection is closed by the same bound.
  Client idle(server->port());
  idle.Send(Get("/"));
  ASSERT_TRUE(idle.Read());
  EXPECT_TRUE(idle.ClosedWithin(3s));
}

TEST_F(ServerTest, FullHandlerQueueAnswers503) {
  ServerOptions o;
  o.handler_threads = 1;
  o.max_queued = 1;
  Gate gate;
  std::promise<void> first_started;
  std::atomic<int> calls{0};
  auto server = Start(o, [&](ResponseWriter& w, Request&) {
    if (calls++ == 0) first_started.set_value();
    gate.Wait();
    w.Write("ok");
  });
  ASSERT_TRUE(server);
  Client a(server->port());
  a.Send(Get("/"));
  first_started.get_future().wait();

  // One of the next two waits in the queue, the other is refused at once.
  Client b(server->port()), c(server->port());
  b.Send(Get("/"));
  c.Send(Get("/"));
  auto rb = std::async(std::launch::async, [&] { return b.Read(); });
  auto rc = std::async(std::launch::async, [&] { return c.Read(); });
  std::optional<std::optional<Response>> first;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !first && std::chrono::steady_clock::now() < deadline;) {
    if (rb.wait_for(10ms) == std::future_status::ready) {
      first = rb.get();
    } else if (rc.wait_for(10ms) == std::future_status::ready) {
      first = rc.get();
    }
  }
  ASSERT_TRUE(first && *first);
  const Response& refused = **first;
  EXPECT_EQ(refused.result_int(), 503);
  EXPECT_EQ(Json(refused)["error"], "ServiceUnavailableError");
  EXPECT_EQ(refused["Retry-After"], "1");
  gate.Open();
  auto ra = a.Read();
  ASSERT_TRUE(ra);
  EXPECT_EQ(ra->result_int(), 200);
  auto other = rb.valid() ? rb.get() : rc.get();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->result_int(), 200);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ServerTest, ShutdownDrainsInFlightRequestsAndRefusesNewConnections) {
  Gate gate;
  std::promise<void> started;
  std::atomic<bool> running{false};
  auto server = Start({}, [&](ResponseWriter& w, Request& r) {
    if (r.path != "/slow") return w.Write("fast");
    running = true;
    started.set_value();
    gate.Wait();
    w.Write("slow done");
    running = false;
  });
  ASSERT_TRUE(server);
  uint16_t port = server->port();
  Client idle(port);
  idle.Send(Get("/"));
  ASSERT_TRUE(idle.Read());
  Client slow(port);
  slow.Send(Get("/slow"));
  started.get_future().wait();

  auto drained = std::async(std::launch::async, [&] { return server->Shutdown(10s); });
  // The idle connection goes at once; new ones are refused.
  EXPECT_TRUE(idle.ClosedWithin(3s));
  bool refused = false;
  for (auto deadline = std::chrono::steady_clock::now() + 3s;
       !refused && std::chrono::steady_clock::now() < deadline;) {
    Client late(port);
    refused = !late.connected();
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(drained.wait_for(50ms), std::future_status::timeout);

  gate.Open();
  auto res = slow.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "slow done");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(drained.get());
  EXPECT_FALSE(running.load());
}

// A request whose header was on its way when shutdown began is still answered
// when it completes within the grace; a connection that sent nothing goes.
TEST_F(ServerTest, ShutdownAnswersARequestHalfReceived) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) { w.Write("got " + r.path); });
  ASSERT_TRUE(server);
  Client half(server->port()), silent(server->port());
  half.Send("GET /late HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(50ms);
  auto drained = std::async(std::launch::async, [&] { return server->Shutdown(5s); });
  EXPECT_TRUE(silent.ClosedWithin(3s));
  std::this_thread::sleep_for(100ms);
  half.Send("st: t\r\n\r\n");
  auto res = half.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "got /late");
  EXPECT_FALSE(res->keep_alive());
  EXPECT_TRUE(drained.get());
}

TEST_F(ServerTest, ShutdownPastTheGraceCancelsAndStillWaitsForHandlers) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::string seen;
  auto server = Start({}, [&](ResponseWriter& w, Request& r) {
    started.set_value();
    r.ctx.WaitFor(10s);
    seen = r.ctx.ErrText();
    std::this_thread::sleep_for(50ms);  // still busy after its context ended
    w.Write("too late");
    finished = true;
  });
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send(Get("/"));
  started.get_future().wait();
  EXPECT_FALSE(server->Shutdown(100ms));
  EXPECT_TRUE(finished.load());  // no handler runs once Shutdown has returned
  EXPECT_EQ(seen, "context canceled");
  EXPECT_TRUE(Logged("HTTP server shutdown error"));
}

TEST_F(ServerTest, ClientGoingAwayCancelsTheRequestContext) {
  std::promise<std::string> seen;
  auto server = Start({}, [&](ResponseWriter&, Request& r) {
    r.ctx.WaitFor(10s);
    seen.set_value(r.ctx.ErrText());
  });
  ASSERT_TRUE(server);
  {
    Client c(server->port());
    c.Send(Get("/"));
  }  // closed
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), "context canceled");
}

TEST_F(ServerTest, EscapingExceptionGets500AndTheServerGoesOn) {
  auto server = Start({}, [](ResponseWriter& w, Request& r) {
    if (r.path == "/boom") throw std::runtime_error("boom");
    w.Write("ok");
  });
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send(Get("/boom"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 500);
  EXPECT_EQ(Json(*res)["error"], "InternalServerError");
  c.Send(Get("/"));
  res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "ok");
}

// The global chain with a short deadline: the client gets the 504 while the
// handler runs on, then the handler writes, reads its request and throws, all
// after its connection has moved on to the next request.
TEST_F(ServerTest, HandlerOutlivingItsTimeoutFinishesSafely) {
  middlewares::GlobalOptions g;
  g.timeout = 50ms;
  Gate gate;
  std::promise<void> done;
  Handler slow = [&](ResponseWriter& w, Request& r) {
    if (r.path != "/slow") return w.Write("fast");
    gate.Wait();
    w.header().Set("X-Late", r.body + r.path);
    w.WriteHeader(200);
    w.Write(std::string(1 << 16, 'z'));
    done.set_value();
    throw std::runtime_error("after the deadline");
  };
  auto server = Start({}, server::Chain(middlewares::Global(g, logger_), slow));
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send("POST /slow HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc");
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 504);
  EXPECT_EQ(Json(*res)["error"], "GatewayTimeoutError");
  EXPECT_EQ((*res)["X-Content-Type-Options"], "nosniff");
  c.Send(Get("/fast"));
  res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "fast");

  gate.Open();
  done.get_future().wait();
  EXPECT_TRUE(server->Shutdown(5s));
  EXPECT_TRUE(Logged("panic recovered"));
}

// Every request whose path begins with "/inline" runs on the I/O thread.
Application Classified(Handler handler) {
  Application app;
  app.handler = std::move(handler);
  app.execution = [](const Request& r) {
    return r.path.starts_with("/inline") ? Execution::kNonBlocking : Execution::kBlocking;
  };
  return app;
}

TEST_F(ServerTest, NonBlockingRoutesAnswerWhileEveryHandlerThreadIsBusy) {
  ServerOptions o;
  o.handler_threads = 1;
  o.max_queued = 1;
  Gate gate;
  std::promise<void> started;
  auto server = Start(o, Classified([&](ResponseWriter& w, Request& r) {
                        if (r.path == "/slow") {
                          started.set_value();
                          gate.Wait();
                        }
                        if (r.path == "/inline/late") std::this_thread::sleep_for(5ms);
                        w.Write(r.path);
                      }));
  ASSERT_TRUE(server);
  Client slow(server->port()), queued(server->port());
  slow.Send(Get("/slow"));
  started.get_future().wait();
  queued.Send(Get("/queued"));  // fills the queue

  Client c(server->port());
  c.Send(Get("/inline") + Get("/inline/late"));
  auto first = c.Read(), second = c.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body(), "/inline");
  EXPECT_EQ(second->body(), "/inline/late");
  // Only the slow one is reported as misdeclared.
  int warned = 0;
  for (const auto& line : out_->Lines()) {
    if (line.find("held its I/O thread too long") == std::string::npos) continue;
    ++warned;
    EXPECT_NE(line.find("\"path\":\"/inline/late\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"level\":\"WARN\""), std::string::npos) << line;
  }
  EXPECT_EQ(warned, 1);

  gate.Open();
  auto r1 = slow.Read(), r2 = queued.Read();
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r2->body(), "/queued");
}

// The timeout stage answers 504 in both classes; on the I/O thread the answer
// goes out when the handler returns, since nothing can interrupt it there.
TEST_F(ServerTest, PastTheDeadlineBothClassesAnswer504) {
  middlewares::GlobalOptions g;
  g.timeout = 30ms;
  auto server = Start({}, Classified(server::Chain(middlewares::Global(g, logger_),
                                                   [](ResponseWriter& w, Request&) {
                                                     std::this_thread::sleep_for(60ms);
                                                     w.Write("late");
                                                   })));
  ASSERT_TRUE(server);
  for (std::string path : {"/pooled", "/inline"}) {
    Client c(server->port());
    c.Send(Get(path));
    auto res = c.Read();
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->result_int(), 504) << path;
    EXPECT_EQ(Json(*res)["error"], "GatewayTimeoutError") << path;
  }
}

// On the I/O thread the timeout stage sends the 504 from within the chain, when
// the late handler writes; the stages around it still see their request as it
// came, and the connection takes up its next request only after the chain.
TEST_F(ServerTest, AnInlineAnswerSentWithinTheChainLeavesTheRequestToTheChain) {
  middlewares::GlobalOptions g;
  g.timeout = 30ms;
  std::promise<std::string> seen;
  Handler late = [&](ResponseWriter& w, Request& r) {
    if (r.path != "/inline/late") return w.Write("next");
    std::this_thread::sleep_for(60ms);
    w.Write("late");  // past the deadline: the 504 goes out now
    seen.set_value(r.method + " " + r.path + " " + r.body);
  };
  auto server = Start({}, Classified(server::Chain(middlewares::Global(g, logger_), late)));
  ASSERT_TRUE(server);
  Client c(server->port());
  c.Send("POST /inline/late HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc" +
         Get("/inline/next"));
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result_int(), 504);
  EXPECT_EQ(seen.get_future().get(), "POST /inline/late abc");
  res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body(), "next");
  bool logged = false;
  for (const auto& line : out_->Lines()) {
    logged = logged || (line.find("\"msg\":\"request completed\"") != std::string::npos &&
                        line.find("\"path\":\"/inline/late\"") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

// Many requests sent at once, on the I/O thread and on the pool, with bodies of
// mixed sizes (some larger than what a connection keeps from answer to answer):
// each answer is whole, its own, and in order, and answering one request after
// the other on one connection never nests deeper and deeper.
TEST_F(ServerTest, ManyPipelinedRequestsAreEachAnsweredWholeAndInOrder) {
  auto body_of = [](int n) { return std::string((n % 4) * 2500, static_cast<char>('a' + n % 26)); };
  auto server = Start({}, Classified([&](ResponseWriter& w, Request& r) {
                        int n = std::stoi(r.path.substr(r.path.rfind('/') + 1));
                        w.header().Set("X-N", std::to_string(n));
                        w.Write(body_of(n));
                      }));
  ASSERT_TRUE(server);
  constexpr int kRequests = 600;
  std::string all;
  for (int n = 0; n < kRequests; ++n) {
    all += Get((n % 5 == 4 ? "/pooled/" : "/inline/") + std::to_string(n));
  }
  // The requests fit in the socket buffers, so they are all sent before the
  // first answer is read.
  Client c(server->port());
  c.Send(all);
  for (int n = 0; n < kRequests; ++n) {
    auto res = c.Read();
    ASSERT_TRUE(res) << "answer " << n;
    ASSERT_EQ((*res)["X-N"], std::to_string(n));
    ASSERT_EQ(res->body(), body_of(n)) << "answer " << n;
  }
}

// The server's own answers pass the stages every answer passes: they carry the
// security headers and the request id, and get a request log line.
TEST_F(ServerTest, OwnAnswersAreFramedByTheGlobalStages) {
  ServerOptions o;
  o.body_limit = 8;
  Application app;
  app.handler = server::Chain(middlewares::Global({}, logger_),
                              [](ResponseWriter& w, Request&) { w.Write("ok"); });
  app.frame = [this](Handler answer) {
    return server::Chain(middlewares::OwnAnswerStages({}, logger_), std::move(answer));
  };
  auto server = Start(o, app);
  ASSERT_TRUE(server);
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", 400},
      {"POST /p HTTP/1.1\r\nHost: t\r\nX-Request-Id: own-1\r\nContent-Length: 9\r\n\r\n", 413},
      {"GET /h HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(9000, 'h') + "\r\n\r\n", 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Client client(server->port());
    client.Send(c.raw);
    auto res = client.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    EXPECT_EQ((*res)["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(Json(*res)["reqId"], (*res)["X-Request-Id"]);
    if (c.status == 413) {
      EXPECT_EQ((*res)["X-Request-Id"], "own-1");
    }
  }
  int logged = 0;
  for (const auto& line : out_->Lines()) {
    if (line.find("\"msg\":\"request completed\"") == std::string::npos) continue;
    ++logged;
  }
  EXPECT_EQ(logged, 3);
}

}  // namespace
}  // namespace kolvarine::server
