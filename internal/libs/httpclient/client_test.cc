/*
 * Runs the client against local TLS servers, with certificates from a CA made for each test. The
 * fixture creates the CA first; StartServer then issues a certificate, starts the server and fills
 * transport_, which a test passes to its Client. URLs keep the made-up host name while connections
 * go to the local server, so certificate and name checks still apply. The tests cover a normal
 * exchange, refused peers and answers, deadlines and cancellation, and form escaping.
 */
#include "internal/libs/httpclient/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "internal/libs/httpclient/httptest/server.h"
#include "internal/libs/httpclient/httptest/test_ca.h"

namespace kolvarine::httpclient {
namespace {

using httptest::Server;
using httptest::ServerRequest;
using httptest::ServerResponse;
using httptest::TestCA;

constexpr char kHost[] = "api.example.test";

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = TestCA::Create("client test CA");
    ASSERT_TRUE(ca.has_value()) << ca.error().Text();
    ca_ = std::make_unique<TestCA>(std::move(*ca));
  }

  // A server for `cert_names` answering with `handler`, and a transport that
  // sends kHost:443 to it.
  void StartServer(std::vector<std::string> cert_names,
                   std::function<ServerResponse(const ServerRequest&)> handler) {
    auto cert = ca_->Issue(cert_names);
    ASSERT_TRUE(cert.has_value()) << cert.error().Text();
    auto server = Server::Start(std::move(handler), *cert);
    ASSERT_TRUE(server.has_value()) << server.error().Text();
    server_ = std::move(*server);
    // Trusts the fixture's CA in place of the system's and redirects only the connection. The
    // certificate is still compared with the host in the URL, which is why its names are a
    // parameter.
    transport_ = {.ca_pem = ca_->cert_pem(), .connect_to = {server_->ConnectTo(kHost)}};
  }

  std::unique_ptr<TestCA> ca_;
  std::unique_ptr<Server> server_;
  Transport transport_;
  context::Context ctx_ = context::Context::Background();
};

TEST_F(ClientTest, PostsOverVerifiedTlsToTheRealHostName) {
  ServerRequest seen;
  std::mutex mu;
  // The handler fills seen while the server answers, so both sides reach it through mu.
  StartServer({kHost}, [&](const ServerRequest& r) {
    std::lock_guard lock(mu);
    seen = r;
    return ServerResponse{.status = 201, .headers = {{"X-Answer", "yes"}}, .body = "created"};
  });
  Client client(transport_);
  Request req{.method = "POST",
              .url = std::string("https://") + kHost + "/v1/items?x=1",
              .headers = {{"Content-Type", "application/json"}, {"X-Token", "t0k"}},
              .body = cipher::SecretBytes(std::string_view(R"({"a":1})"))};
  auto res = client.Do(ctx_, req);
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body.view(), "created");
  // Sent as "X-Answer" and looked up in lower case, as letter case does not count in header names.
  EXPECT_EQ(res->HeaderValue("x-answer"), "yes");

  {
    // The lock sits in its own block because the handler takes mu as well: held across the PUT
    // below, it would block the answer until that request timed out.
    std::lock_guard lock(mu);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v1/items?x=1");
    EXPECT_EQ(seen.Header("Host"), kHost);
    EXPECT_EQ(seen.Header("Content-Type"), "application/json");
    EXPECT_EQ(seen.Header("X-Token"), "t0k");
    EXPECT_FALSE(seen.HasHeader("Expect"));
    EXPECT_EQ(seen.body, R"({"a":1})");
  }

  // A PUT without a body carries no form type.
  auto put =
      client.Do(ctx_, Request{.method = "PUT", .url = std::string("https://") + kHost + "/"});
  ASSERT_TRUE(put.has_value()) << put.error().Text();
  // The handler has replaced seen by now, so these checks see the PUT, not the earlier POST.
  std::lock_guard again(mu);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
}

// Every way the peer or the answer can be wrong ends the exchange with an error
// that names the method and origin only.
TEST_F(ClientTest, RefusesUntrustedPeersAndBadAnswers) {
  auto other_ca = TestCA::Create("someone else");
  ASSERT_TRUE(other_ca.has_value());
  // The certificate covers kHost and wrong.example.test but not other.example.test, which the
  // host-name case below asks for.
  StartServer({kHost, "wrong.example.test"}, [](const ServerRequest& r) {
    if (r.target == "/slow")
      return ServerResponse{.body = "late", .delay = std::chrono::seconds(5)};
    if (r.target == "/big") return ServerResponse{.body = std::string(4096, 'x')};
    if (r.target == "/redirect") {
      return ServerResponse{.status = 302, .headers = {{"Location", "https://elsewhere.test/"}}};
    }
    return ServerResponse{.body = "ok"};
  });
  const std::string base = std::string("https://") + kHost;

  struct Case {
    std::string name;
    Transport transport;
    Request request;
    std::string want;  // a part of the error text
  } cases[] = {
      {"untrusted CA",
       {other_ca->cert_pem(), transport_.connect_to},
       {.url = base + "/"},
       "certificate"},
      {"host name not in the certificate",
       {transport_.ca_pem, {server_->ConnectTo("other.example.test")}},
       {.url = "https://other.example.test/"},
       "no alternative certificate subject name matches"},
      {"plain HTTP", transport_, {.url = std::string("http://") + kHost + "/"}, "http"},
      {"slow answer",
       transport_,
       {.url = base + "/slow", .timeout = std::chrono::milliseconds(300)},
       "timed out"},
      {"oversized answer",
       transport_,
       {.url = base + "/big", .max_response_bytes = 1024},
       "response body larger than 1024 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The transport is fixed when a client is built, so each case has its own. No connection from
    // an earlier case can be reused past a certificate check either.
    Client client(c.transport);
    auto res = client.Do(ctx_, c.request);
    // Stops here on an unexpected success, before error() is read.
    ASSERT_FALSE(res.has_value());
    const std::string text = res.error().Text();
    EXPECT_NE(text.find(c.want), std::string::npos) << text;
    // The path must stay out of the text even when the request for it is what failed.
    EXPECT_EQ(text.find("/slow"), std::string::npos) << text;
    EXPECT_EQ(text.find("/big"), std::string::npos) << text;
  }

  // A redirect is an answer, not followed.
  Client client(transport_);
  auto res = client.Do(ctx_, Request{.url = base + "/redirect"});
  ASSERT_TRUE(res.has_value()) << res.error().Text();
  EXPECT_EQ(res->status, 302);
  // The untrusted CA and the wrong host name fail in the TLS handshake, before a request is sent,
  // so they do not count.
  EXPECT_EQ(server_->requests(), 3);  // slow, big, redirect
}

TEST_F(ClientTest, EndsWhenTheContextIsDone) {
  StartServer({kHost}, [](const ServerRequest&) {
    return ServerResponse{.body = "late", .delay = std::chrono::seconds(5)};
  });
  Client client(transport_);
  // The request keeps its default time-out of 10 s, so the context's 200 ms is what ends it.
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(200));
  auto start = context::Clock::now();
  auto res = client.Do(ctx, Request{.url = std::string("https://") + kHost + "/"});
  ASSERT_FALSE(res.has_value());
  // The text is the same whether libcurl's timer or the context's own check notices the end first.
  EXPECT_EQ(res.error().Text(),
            std::string("GET https://") + kHost + ": context deadline exceeded");
  // The bound lies well above the 200 ms deadline and below the server's delay of 5 s, so waiting
  // for the answer would fail here.
  EXPECT_LT(context::Clock::now() - start, std::chrono::seconds(3));

  auto [done, cancel_now] = context::WithCancel(ctx_);
  cancel_now();
  // The context is already done, so Do returns before it touches the connection.
  auto none = client.Do(done, Request{.url = std::string("https://") + kHost + "/"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), std::string("GET https://") + kHost + ": context canceled");
}

TEST(FormEscapeTest, KeepsOnlyUnreservedCharacters) {
  cipher::SecretBytes out(std::string_view("x="));
  AppendFormEscaped("arn:aws:iam::123456789012:role/demo", out);
  // Append adds the separator as it stands; only text passed to AppendFormEscaped is encoded.
  out.Append("&y=");
  // The blank becomes %20 rather than "+", a real "+" becomes %2B, and é is escaped as its two
  // UTF-8 bytes, C3 and A9.
  AppendFormEscaped("a b+c~d.e_f-gé", out);
  EXPECT_EQ(out.view(),
            "x=arn%3Aaws%3Aiam%3A%3A123456789012%3Arole%2Fdemo&y=a%20b%2Bc~d.e_f-g%C3%A9");
}

}  // namespace
}  // namespace kolvarine::httpclient
