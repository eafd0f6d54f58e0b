// The real kolvarine-api binary, started on a free loopback port against the test
// PostgreSQL and Redis, spoken to over HTTP.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "cmd/kolvarine/e2e/server_fixture.h"

namespace kolvarine::e2e {
namespace {

// The body is compared whole, final newline included, so a change in spacing fails the test as
// well.
TEST_F(ServerTest, HealthAnswersByteForByte) {
  auto server = StartServer();
  // A null server means that the start failed; going on would dereference it.
  ASSERT_NE(server, nullptr);
  HTTPAnswer a = Do("GET", "/api/v1/platform/projects/health");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.Header("Content-Type"), "application/json");
  EXPECT_EQ(a.Header("X-Request-Id"), "e2e-req");
  EXPECT_EQ(a.body, "{\"message\":\"projects service is healthy\"}\n");
}

// Neither request reaches a handler of its own, yet both answers must carry what is added to every
// response, such as the request id.
TEST_F(ServerTest, UnknownPathAndPreflightPassTheGlobalChain) {
  auto server = StartServer();
  ASSERT_NE(server, nullptr);

  HTTPAnswer missing = Do("GET", "/no/such/route");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.Header("X-Request-Id"), "e2e-req");
  EXPECT_EQ(missing.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(missing.Header("X-Frame-Options"), "SAMEORIGIN");
  EXPECT_EQ(missing.Header("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
  // The answer can arrive before the line is logged, hence the wait.
  auto logged = server->WaitForLine(
      [](const std::string& l) { return Field(l, "msg") == "request completed"; }, kStartTimeout);
  ASSERT_TRUE(logged.has_value()) << "no request log line";
  EXPECT_EQ(Field(*logged, "reqId"), "e2e-req") << *logged;

  // A preflight on any path, answered before routing and without credentials.
  auto preflight =
      Send(port_, "OPTIONS", "/api/v1/platform/projects", "",
           {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "POST"}});
  ASSERT_TRUE(preflight.has_value()) << preflight.error().Text();
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->body, "");
  // CORS does not let a wildcard origin be combined with credentials, so the credentials header is
  // expected to be empty.
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight->Header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(preflight->Header("Access-Control-Allow-Credentials"), "");
  // The headers given for this request hold no id, so there is no value to compare with and only
  // its presence is checked.
  EXPECT_FALSE(preflight->Header("X-Request-Id").empty());
}

TEST_F(ServerTest, CreateProjectAnswers) {
  const std::string bearer = UserBearer();
  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  // The message is pasted into the JSON as it stands. The cases therefore write it already
  // escaped, with \" and \n as two characters each inside raw strings.
  auto bad_request = [](const std::string& message) {
    return R"({"reqId":"e2e-req","statusCode":400,"error":"BadRequestError","message":")" +
           message + "\"}\n";
  };
  struct Case {
    const char* what;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"valid, with a further key", R"({"name":"a<b","orgId":"org-1","extra":true})", 201,
       "{\"id\":\"generated-id\",\"name\":\"a\\u003cb\",\"orgId\":\"org-1\"}\n"},
      {"empty body", "", 400, bad_request("request body is empty")},
      {"wrong type", R"({"name":"n","orgId":7})", 400,
       bad_request(R"(invalid type for field \"orgId\": expected string, got number)")},
      {"missing name", R"({"orgId":"org-1"})", 400, bad_request("name is required")},
      {"empty name", R"({"name":"","orgId":"org-1"})", 400, bad_request("name is required")},
      {"missing both", "{}", 400, bad_request(R"(name is required\norgId is required)")},
  };
  for (const auto& c : cases) {
    HTTPAnswer a = Do("POST", "/api/v1/platform/projects", c.body, {{"Authorization", bearer}});
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.Header("Content-Type"), "application/json") << c.what;
    EXPECT_EQ(a.body, c.answer) << c.what;
  }

  // Kept out of the table because only the start of this message is fixed. The body {"name": is
  // eight characters long and breaks off where a value should follow, hence "position 8".
  HTTPAnswer malformed =
      Do("POST", "/api/v1/platform/projects", R"({"name":)", {{"Authorization", bearer}});
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body.rfind(R"({"reqId":"e2e-req","statusCode":400,"error":"BadRequestError",)"
                                 R"("message":"malformed JSON at position 8: )",
                                 0),
            0u)
      << malformed.body;
}

// Runs the server once for each signal and reads the order of its start and stop from the log.
TEST_F(ServerTest, RunStartsAndStopsInOrder) {
  struct Case {
    int signo;
    const char* reason;
  } cases[] = {{SIGTERM, "terminated"}, {SIGINT, "interrupt"}};
  for (const auto& c : cases) {
    auto server = StartServer();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(Do("GET", "/api/v1/platform/projects/health").status, 200);
    server->Signal(c.signo);
    EXPECT_EQ(server->Wait(kStopTimeout), std::optional<int>(0)) << c.reason;

    // Taken after Wait has returned, so the last lines of the shutdown are included.
    std::vector<std::string> lines = server->Lines();
    std::vector<std::string> msgs = Messages(lines);
    // Gives the index of the first such message, or msgs.size() when there is none. The same index
    // is used in `lines`, which relies on Messages giving one entry for each line, in order.
    auto at = [&](const std::string& msg) {
      return std::find(msgs.begin(), msgs.end(), msg) - msgs.begin();
    };
    // Must be an ASSERT: for a missing message the index would lie past the end of `lines` in the
    // next check.
    ASSERT_LT(at("Database connection established"), static_cast<long>(msgs.size()));
    EXPECT_EQ(Field(lines[at("Database connection established")], "name"), "primary");
    EXPECT_LT(at("Database connection established"), at("HTTP server listening"));
    ASSERT_LT(at("exiting"), static_cast<long>(msgs.size())) << c.reason;
    EXPECT_EQ(Field(lines[at("exiting")], "reason"), c.reason);
    EXPECT_LT(at("exiting"), at("shutting down HTTP server")) << c.reason;
    EXPECT_LT(at("shutting down HTTP server"), at("server stopped")) << c.reason;
    // With the comparisons above, this shows that all the stop messages are there: each index is
    // smaller than the next, and the last lies inside the log.
    EXPECT_LT(at("server stopped"), static_cast<long>(msgs.size())) << c.reason;
    EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "exiting"), 1) << c.reason;
    std::vector<std::string> secrets = {settings_["AUTH_SECRET"], settings_["ENCRYPTION_KEY"]};
    // An empty password is left out, because find("") matches in every line and would fail the
    // test.
    if (std::string pw = testutil::Env("KV_TEST_PG_PASSWORD"); !pw.empty()) secrets.push_back(pw);
    for (const auto& line : lines) {
      for (const auto& secret : secrets) {
        EXPECT_EQ(line.find(secret), std::string::npos) << "a secret in " << line;
      }
    }
  }
}

// SIGTERM while clients keep their connections busy, on both a route of the I/O
// threads (health) and one of the handler pool (create): every answer that
// begins arrives whole, and the run ends with status 0.
TEST_F(ServerTest, SigtermUnderLoadFinishesWhatIsInFlight) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  // The token is made before the server starts, and the four clients that create projects share
  // it.
  const std::string bearer = UserBearer();
  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, broken{0};
  // Each client sends its requests one after another over a single connection. It returns quietly
  // when the server closes between requests, and counts as broken only an answer that is cut short
  // or has the wrong status.
  auto client = [&](bool pooled) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    beast::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port_}, ec);
    if (ec) return;
    // 11 stands for HTTP/1.1, whose connections stay open by default, so the loop can reuse the
    // socket.
    http::request<http::string_body> req(
        pooled ? http::verb::post : http::verb::get,
        pooled ? "/api/v1/platform/projects" : "/api/v1/platform/projects/health", 11);
    req.set(http::field::host, "t");
    if (pooled) {
      req.set(http::field::authorization, bearer);
      req.body() = R"({"name":"n","orgId":"o"})";
    }
    // Sets the Content-Length from the body, so it has to follow the body's assignment.
    req.prepare_payload();
    // Lives outside the loop because a read may take in bytes beyond the current answer, which the
    // next read needs.
    beast::flat_buffer buffer;
    while (!stop.load()) {
      http::write(socket, req, ec);
      if (ec) return;  // closed between two requests
      // A parser holds a single message, so each answer gets a new one.
      http::response_parser<http::string_body> parser;
      http::read(socket, buffer, parser, ec);
      // Nothing at all: the connection was closed before this request was read.
      if (ec == http::error::end_of_stream || (ec && !parser.got_some())) return;
      if (ec || parser.get().result_int() != (pooled ? 201 : 200)) {
        ++broken;
        return;
      }
      ++answered;
      // The server has announced that it will close, so another request on this connection would
      // fail through no fault of the shutdown.
      if (!parser.get().keep_alive()) return;
    }
  };
  std::vector<std::thread> clients;
  // Odd numbers use the handler pool and even ones the health route, four clients each.
  for (int i = 0; i < 8; ++i) clients.emplace_back(client, i % 2 == 1);
  // Gives the clients time to get requests under way before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server->Signal(SIGTERM);
  EXPECT_EQ(server->Wait(kStopTimeout), std::optional<int>(0));
  // Set only after the exit has been waited for, so the clients keep up the load throughout the
  // shutdown. Joining them then makes both counts final.
  stop = true;
  for (auto& t : clients) t.join();
  // Without at least one answer, the zero in the next check would prove nothing.
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(broken.load(), 0);
}

TEST_F(ServerTest, ConnectivityReportNamesThePrimaryThenEachReplica) {
  // Doubled braces are literal in a fmt string, and {0} is used twice, so both replicas point at
  // the run's own database. The setting has to be in place before StartServer.
  settings_["DB_READ_REPLICAS"] =
      fmt::format(R"([{{"DB_CONNECTION_URI":"{0}"}},{{"DB_CONNECTION_URI":"{0}"}}])", db_->uri());
  auto server = StartServer();
  ASSERT_NE(server, nullptr);
  std::vector<std::string> names;
  // Lines is a snapshot taken without waiting, so this expects all the connection messages to be
  // out once StartServer has returned.
  for (const auto& line : server->Lines()) {
    if (Field(line, "msg") == "Database connection established")
      names.push_back(Field(line, "name"));
  }
  // Comparing the whole list checks the order and also that there is no further connection
  // message.
  EXPECT_EQ(names, (std::vector<std::string>{"primary", "read-replica-0", "read-replica-1"}));
}

// A port that cannot be bound is a failed start: status 1, and the server already
// on the port goes on serving.
TEST_F(ServerTest, TakenPortFailsTheStart) {
  auto first = StartServer();
  ASSERT_NE(first, nullptr);
  // Spawn is used because this start is meant to fail. It gets the same settings as the first
  // server, and with them the same port.
  auto second = Spawn(settings_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->Wait(kStopTimeout), std::optional<int>(1));
  std::vector<std::string> msgs = Messages(second->Lines());
  // Returns an iterator here, and end() for a message that was never logged.
  auto at = [&](const std::string& msg) { return std::find(msgs.begin(), msgs.end(), msg); };
  EXPECT_NE(at("failed to start HTTP server"), msgs.end());
  EXPECT_EQ(at("HTTP server listening"), msgs.end());
  // The stop runs in order, as after a signal.
  EXPECT_LT(at("exiting"), at("shutting down HTTP server"));
  EXPECT_LT(at("shutting down HTTP server"), at("server stopped"));
  // As end() is greater than any found position, this and the two comparisons above show that all
  // three stop messages were logged.
  EXPECT_NE(at("server stopped"), msgs.end());
  // Do still talks to the first server, which must not have been disturbed.
  EXPECT_EQ(Do("GET", "/api/v1/platform/projects/health").status, 200);
}

// Failures before anything listens need no test servers.
TEST(StartupFailureTest, MissingAuthSecretListsTheProblemAndOpensNothing) {
  // The other settings are filled in, so that the missing secret is the single problem reported.
  auto child = Spawn({
      {"NODE_ENV", "test"},
      {"DB_CONNECTION_URI", "postgresql://u@127.0.0.1:1/db"},
      {"REDIS_URL", "redis://127.0.0.1:1"},
      {"ENCRYPTION_KEY", RandomHex(16)},
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(kStopTimeout), std::optional<int>(1));
  std::vector<std::string> lines = child->Lines();
  // An exact list also rules out any message about a connection or a listener. Each problem gets a
  // line of its own under the heading.
  EXPECT_EQ(Messages(lines), (std::vector<std::string>{"invalid environment variables",
                                                       "  AUTH_SECRET is required"}));
  for (const auto& l : lines) EXPECT_EQ(Field(l, "level"), "ERROR") << l;
}

// The replica list is JSON that breaks off after "[{"; with all other settings given, the failure
// can be put down to it alone.
TEST(StartupFailureTest, MalformedReplicaListIsAConfigFailure) {
  auto child = Spawn({
      {"NODE_ENV", "test"},
      {"DB_CONNECTION_URI", "postgresql://u@127.0.0.1:1/db"},
      {"DB_READ_REPLICAS", "[{"},
      {"REDIS_URL", "redis://127.0.0.1:1"},
      {"AUTH_SECRET", RandomHex(32)},
      {"ENCRYPTION_KEY", RandomHex(16)},
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(kStopTimeout), std::optional<int>(1));
  std::vector<std::string> lines = child->Lines();
  // Guards the access to lines[0] and shows that the failure is reported once.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Field(lines[0], "msg"), "failed to load config");
  // Only the prefix is compared, as the parser's own description follows it.
  EXPECT_EQ(Field(lines[0], "error").rfind("parsing DB_READ_REPLICAS: ", 0), 0u) << lines[0];
}

TEST(StartupFailureTest, UnreachableDatabaseEndsTheStartWithoutItsPassword) {
  // The port comes from FreePort, so nothing is expected to be listening there and the connection
  // should fail.
  auto port = FreePort();
  ASSERT_TRUE(port.has_value()) << port.error().Text();
  // A random password can't occur in the log by chance, so finding it in a line would mean that it
  // was written there.
  const std::string password = "pw-" + RandomHex(8);
  auto child = Spawn({
      {"NODE_ENV", "test"},
      {"DB_CONNECTION_URI",
       "postgresql://kolvarine:" + password + "@127.0.0.1:" + std::to_string(*port) + "/db"},
      {"REDIS_URL", "redis://127.0.0.1:1"},
      {"AUTH_SECRET", RandomHex(32)},
      {"ENCRYPTION_KEY", RandomHex(16)},
  });
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Wait(kStopTimeout), std::optional<int>(1));
  std::vector<std::string> lines = child->Lines();
  std::vector<std::string> msgs = Messages(lines);
  ASSERT_FALSE(msgs.empty());
  // The database failure must be the last message, and the next check shows that no Redis failure
  // was reported, although the Redis address given is no working server either.
  EXPECT_EQ(msgs.back(), "failed to initialize database");
  EXPECT_EQ(std::find(msgs.begin(), msgs.end(), "failed to initialize redis"), msgs.end());
  for (const auto& l : lines) EXPECT_EQ(l.find(password), std::string::npos) << l;
}

}  // namespace
}  // namespace kolvarine::e2e
