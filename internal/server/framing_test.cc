// How the server reads a request off the wire: its framing (body length, Host),
// its target, and what it refuses.

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "internal/server/router.h"
#include "internal/server/servertest.h"

namespace kolvarine::server {
namespace {

using namespace servertest;
using FramingTest = ServerFixture;

// Records every path a handler was called for.
struct Seen {
  std::mutex mu;
  std::vector<std::string> paths;
  Handler handler() {
    return [this](ResponseWriter& w, Request& r) {
      std::lock_guard lock(mu);
      paths.push_back(r.path);
      w.Write("ok " + r.path);
    };
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu);
    return paths;
  }
};

// A body whose length the server cannot tell reliably must never be read as the
// next request: the request is refused and the connection closed.
TEST_F(FramingTest, UnreliableBodyLengthIsRefusedAndClosesTheConnection) {
  Seen seen;
  auto server = Start({}, seen.handler());
  ASSERT_TRUE(server);
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: t\r\n\r\n";
  struct Case {
    std::string name, head;
    int status;
  } cases[] = {
      {"unknown coding", "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n", 501},
      {"unknown coding before chunked",
       "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip, chunked\r\n", 501},
      {"unknown coding in a second field",
       "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n",
       501},
      {"chunked not last",
       "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, identity\r\n", 400},
      {"chunked twice", "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked, chunked\r\n",
       400},
      {"chunked in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n", 400},
      {"chunked and a length",
       "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client client(server->port());
    client.Send(c.head + "\r\n" + smuggled);
    auto res = client.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    EXPECT_EQ(Json(*res)["error"], c.status == 501 ? "NotImplementedError" : "BadRequestError");
    EXPECT_FALSE(res->keep_alive());
    EXPECT_TRUE(client.ClosedWithin(3s));
  }
  EXPECT_TRUE(seen.Paths().empty());

  // Plain chunked is read as the body.
  Client client(server->port());
  client.Send(
      "POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
      smuggled);
  auto first = client.Read(), second = client.Read();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->body(), "ok /smuggled");  // here a real second request
}

TEST_F(FramingTest, HTTP11NeedsExactlyOneHost) {
  Seen seen;
  auto server = Start({}, seen.handler());
  ASSERT_TRUE(server);
  struct Case {
    std::string raw;
    int status;
  } cases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /a HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"GET /a HTTP/1.0\r\n\r\n", 200},  // HTTP/1.0 had no Host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Client client(server->port());
    client.Send(c.raw);
    auto res = client.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    if (c.status == 400) {
      EXPECT_EQ(Json(*res)["error"], "BadRequestError");
    }
  }
  EXPECT_EQ(seen.Paths().size(), 2u);
}

// "%2F" is data, never a separator: a proxy that filters by path prefix sees the
// same path the router does.
TEST_F(FramingTest, EncodedSlashesDoNotSeparateSegments) {
  auto router = std::make_shared<Router>();
  router->Get("/api/v1/platform/projects/health",
              [](ResponseWriter& w, Request&) { w.Write("health"); });
  router->Get("/api/v4/secrets/{secretName}", [](ResponseWriter& w, Request& r) {
    w.Write("secret " + r.PathParam("secretName"));
  });
  auto server = Start({}, router->AsHandler());
  ASSERT_TRUE(server);
  struct Case {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/v1/platform/projects/health", 200, "health"},
      {"/api%2Fv1%2Fplatform%2Fprojects%2Fhealth", 404, ""},
      {"/api/v1/platform%2fprojects/health", 404, ""},
      {"/api/v4/secrets/a%2Fb", 200, "secret a/b"},
      {"/api/v4/secrets/DB%20PASS", 200, "secret DB PASS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Client client(server->port());
    client.Send(Get(c.target));
    auto res = client.Read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result_int(), c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(res->body(), c.body);
    }
  }
}

}  // namespace
}  // namespace kolvarine::server
