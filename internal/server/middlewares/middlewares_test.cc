/*
 * Runs each stage by itself against an in-memory recorder and checks what it leaves behind on the
 * response, the request and the log. RunStage puts one stage in front of a small handler; the
 * handler usually captures locals by reference to show what the stage passed on, or whether it was
 * reached at all. Tests that read log lines share the LogTest fixture, whose logger writes to
 * memory. Most inputs sit in tables, and SCOPED_TRACE names the failing row where the loop sets
 * one.
 */
#include "internal/server/middlewares/middlewares.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <boost/json/parse.hpp>

#include "internal/libs/logutil/context_handler.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::middlewares {
namespace {

using server::ResponseRecorder;

// Runs one stage in front of `last`.
ResponseRecorder RunStage(Middleware stage, Request& req, Handler last) {
  // The chain runs to its end before this returns, so handlers may capture the caller's locals by
  // reference. Changes a stage makes to `req` stay visible to the caller.
  ResponseRecorder rec;
  server::Chain({std::move(stage)}, std::move(last))(rec, req);
  return rec;
}

// Writes a body without calling WriteHeader, so the 200 that tests expect from it is the implied
// status.
void Ok(ResponseWriter& w, Request&) { w.Write("ok"); }

// Gives each test its own memory log. `out_` must stay declared before `logger_`, because members
// are initialised in declaration order and the logger's handler is built from it.
class LogTest : public ::testing::Test {
 protected:
  std::shared_ptr<logutil::MemoryWriter> out_ = std::make_shared<logutil::MemoryWriter>();
  logutil::Logger logger_{logutil::NewContextHandler(
      std::make_shared<logutil::JSONHandler>(out_, logutil::Level::kInfo))};

  // Parses one log line. at() throws on a missing line, which fails the test instead of reading
  // past the end.
  boost::json::object Line(size_t i) { return boost::json::parse(out_->Lines().at(i)).as_object(); }
};

TEST(RequestIDTest, EchoesOnlyShortPrintableIds) {
  struct Case {
    std::string given;
    bool cloud;
    std::string region;
    std::string want_regex;  // of the id on the response and in the context
  };
  // The limits from both sides: 128 characters are kept, 129 replaced. 0x01 lies below the
  // printable range, and the UTF-8 bytes of the accented letter are refused whether char is signed
  // or not. With `cloud` set, every region but "eu" yields "us-", the empty one too; without it
  // the region is ignored.
  const Case cases[] = {
      {"abc", false, "", "abc"},
      {std::string(128, 'x'), false, "", std::string(128, 'x')},
      {std::string(129, 'x'), false, "", "req-[a-z2-7]{14}"},
      {"", false, "", "req-[a-z2-7]{14}"},
      {"bad\x01id", false, "", "req-[a-z2-7]{14}"},
      {"caf\xc3\xa9", false, "", "req-[a-z2-7]{14}"},
      {"", true, "eu", "req-eu-[a-z2-7]{14}"},
      {"", true, "us-east-1", "req-us-[a-z2-7]{14}"},
      {"", true, "", "req-us-[a-z2-7]{14}"},
      {"", false, "eu", "req-[a-z2-7]{14}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    Request req;
    // An empty `given` stands for a request with no such header at all, not for one with an empty
    // value.
    if (!c.given.empty()) req.header.Set("X-Request-Id", c.given);
    std::string seen;
    ResponseRecorder rec =
        RunStage(RequestID({c.cloud, c.region}), req,
                 [&](ResponseWriter&, Request& r) { seen = requestid::FromContext(r.ctx); });
    // FullMatch anchors both ends, so a kept id must come back unchanged and a generated one must
    // have exactly 14 characters after its prefix.
    EXPECT_TRUE(RE2::FullMatch(rec.header().Get("X-Request-Id"), c.want_regex))
        << rec.header().Get("X-Request-Id");
    EXPECT_EQ(seen, rec.header().Get("X-Request-Id"));
  }
}

// Nothing was written before the throw, so the status is still 0 and the stage is free to send its
// own error body.
TEST_F(LogTest, RecovererAnswers500AndLogsTheFailure) {
  Request req;
  // The id is put into the context by hand, since no RequestID stage runs here.
  req.ctx = requestid::WithRequestID(req.ctx, "req-1");
  ResponseRecorder rec = RunStage(Recoverer(logger_), req, [](ResponseWriter&, Request&) {
    throw std::runtime_error("boom <1>");
  });
  EXPECT_EQ(rec.status(), 500);
  EXPECT_EQ(rec.header().Get("Content-Type"), "application/json");
  // Compared as raw text, which also pins the order of the keys and the closing newline. The
  // exception's own text must show up only in the log, never in this body.
  EXPECT_EQ(rec.body(), R"({"reqId":"req-1","statusCode":500,"error":"InternalServerError",)"
                        R"("message":"Something went wrong"})"
                        "\n");
  ASSERT_EQ(out_->Lines().size(), 1u);
  boost::json::object line = Line(0);
  EXPECT_EQ(line["level"], "ERROR");
  EXPECT_EQ(line["msg"], "panic recovered");
  EXPECT_EQ(line["reqId"], "req-1");
  EXPECT_EQ(line["panic"], "boom <1>");
  EXPECT_FALSE(line["stack"].as_string().empty());
}

// An int is no std::exception, so it takes the catch-all branch and is logged with a fixed text.
// The 201 already sent makes the stage log and then leave the answer alone.
TEST_F(LogTest, RecovererCatchesAnythingAndKeepsAStartedAnswer) {
  Request req;
  ResponseRecorder rec = RunStage(Recoverer(logger_), req, [](ResponseWriter& w, Request&) {
    w.WriteHeader(201);
    w.Write("partial");
    throw 42;
  });
  EXPECT_EQ(rec.status(), 201);
  EXPECT_EQ(rec.body(), "partial");
  EXPECT_EQ(Line(0)["panic"], "unknown exception");
}

// Checks both sides of the X-Powered-By removal: a value present before the stage is deleted, one
// set by the handler afterwards survives.
TEST(SecurityHeadersTest, SetsFixedHeadersInOrder) {
  Request req;
  ResponseRecorder rec = RunStage(SecurityHeaders(), req, [](ResponseWriter& w, Request&) {
    w.header().Set("X-Powered-By", "late");  // a handler may still set it itself
  });
  Request req2;
  // RunStage makes its own recorder, so this case calls the chain directly to have a header in
  // place before the stage runs.
  ResponseRecorder removed;
  removed.header().Set("X-Powered-By", "x");
  server::Chain({SecurityHeaders()}, Ok)(removed, req2);
  EXPECT_FALSE(removed.header().Has("X-Powered-By"));

  // The order counts: the fields are compared as a sequence, with the handler's late header after
  // those of the stage.
  std::vector<std::pair<std::string, std::string>> want = {
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
      {"Origin-Agent-Cluster", "?1"},
      {"Referrer-Policy", "no-referrer"},
      {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-DNS-Prefetch-Control", "off"},
      {"X-Download-Options", "noopen"},
      {"X-Frame-Options", "SAMEORIGIN"},
      {"X-Permitted-Cross-Domain-Policies", "none"},
      {"X-XSS-Protection", "0"},
      {"X-Powered-By", "late"},
  };
  auto fields = rec.header().Fields();
  EXPECT_EQ(std::vector(fields.begin(), fields.end()), want);
}

TEST(CORSTest, BuildConfig) {
  struct Case {
    std::string origins, headers, site;
    std::vector<std::string> want_origins, want_headers;
    bool want_credentials;
  };
  const Case cases[] = {
      {"", "", "", {"*"}, {}, false},
      {" https://a.example , ,https://b.example",
       "X-A, X-B ,",
       "",
       {"https://a.example", "https://b.example"},
       {"X-A", "X-B"},
       true},
      {"", "", "https://app.example", {"https://app.example"}, {}, true},
      {"https://a.example",
       "",
       "https://app.example",
       {"https://a.example", "https://app.example"},
       {},
       true},
      // "*" means allow-all, which never carries credentials.
      {"*", "", "", {"*"}, {}, false},
      {"https://a.example,*", "", "https://app.example", {"*"}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origins + "|" + c.site);
    CORSConfig got = BuildCORSConfig(c.origins, c.headers, c.site);
    EXPECT_EQ(got.AllowedOrigins, c.want_origins);
    EXPECT_EQ(got.AllowedHeaders, c.want_headers);
    EXPECT_EQ(got.AllowCredentials, c.want_credentials);
  }
}

// An origin that is not listed is not refused: the request still reaches the handler, and only the
// CORS headers are left out.
TEST(CORSTest, PerRequestHeaders) {
  CORSConfig list = BuildCORSConfig("https://a.example", "", "");
  CORSConfig all = BuildCORSConfig("", "", "");
  // Written out by hand because BuildCORSConfig turns credentials off for "*"; it shows that the
  // stage itself holds back the credentials header as well.
  CORSConfig all_with_credentials{{"*"}, {"GET"}, {"X-A"}, true, 60};
  struct Case {
    std::string name;
    CORSConfig config;
    std::string method, origin;
    int status;
    std::string allow_origin, credentials, vary;
    bool reached_next;
  };
  // Vary is expected just where the origin is echoed, since only then does the answer depend on
  // it. Each OPTIONS row ends in 204 without reaching the handler, even with an unknown or absent
  // origin.
  const Case cases[] = {
      {"listed origin", list, "GET", "https://a.example", 200, "https://a.example", "true",
       "Origin", true},
      {"other origin", list, "GET", "https://evil.example", 200, "", "", "", true},
      {"no origin", list, "GET", "", 200, "", "", "", true},
      {"allow-all", all, "GET", "https://x.example", 200, "*", "", "", true},
      {"allow-all ignores credentials", all_with_credentials, "GET", "https://x.example", 200, "*",
       "", "", true},
      {"preflight listed", list, "OPTIONS", "https://a.example", 204, "https://a.example", "true",
       "Origin", false},
      {"preflight unknown origin", list, "OPTIONS", "https://evil.example", 204, "", "", "", false},
      {"options without origin", all, "OPTIONS", "", 204, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    if (!c.origin.empty()) req.header.Set("Origin", c.origin);
    bool reached = false;
    ResponseRecorder rec = RunStage(CORS(c.config), req, [&](ResponseWriter& w, Request& r) {
      reached = true;
      Ok(w, r);
    });
    EXPECT_EQ(rec.status(), c.status);
    EXPECT_EQ(reached, c.reached_next);
    EXPECT_EQ(rec.header().Get("Access-Control-Allow-Origin"), c.allow_origin);
    EXPECT_EQ(rec.header().Get("Access-Control-Allow-Credentials"), c.credentials);
    EXPECT_EQ(rec.header().Get("Vary"), c.vary);
    // The method list depends on the request method alone, so a preflight from an unknown origin
    // gets it too.
    EXPECT_EQ(rec.header().Has("Access-Control-Allow-Methods"), c.method == "OPTIONS");
  }
}

TEST(CORSTest, PreflightListsDefaultsOrConfiguredValues) {
  Request req;
  req.method = "OPTIONS";
  ResponseRecorder defaults = RunStage(CORS(BuildCORSConfig("", "", "")), req, Ok);
  EXPECT_EQ(defaults.header().Get("Access-Control-Allow-Methods"),
            "GET, POST, PUT, PATCH, DELETE, OPTIONS");
  EXPECT_EQ(defaults.header().Get("Access-Control-Allow-Headers"),
            "Accept, Authorization, Content-Type, X-Request-Id, X-Requested-With");
  EXPECT_EQ(defaults.header().Get("Access-Control-Max-Age"), "86400");
  // Ok would have written "ok", so an empty body shows that the preflight never got to it.
  EXPECT_EQ(defaults.body(), "");
  ResponseRecorder custom = RunStage(CORS({{"*"}, {"GET"}, {"X-A", "X-B"}, false, 60}), req, Ok);
  EXPECT_EQ(custom.header().Get("Access-Control-Allow-Methods"), "GET");
  EXPECT_EQ(custom.header().Get("Access-Control-Allow-Headers"), "X-A, X-B");
  EXPECT_EQ(custom.header().Get("Access-Control-Max-Age"), "60");
}

TEST(StripTrailingSlashTest, DropsOneTrailingSlash) {
  // Just one slash goes, so "/a//" becomes "/a/". The root "/" and the empty path stay as they
  // are.
  const std::pair<std::string, std::string> cases[] = {
      {"/api/v4/secrets/", "/api/v4/secrets"}, {"/", "/"}, {"", ""}, {"/a//", "/a/"}, {"/a", "/a"}};
  for (const auto& [path, want] : cases) {
    Request req;
    req.path = path;
    std::string seen;
    // The handler reads the path because the stage edits the request in place; the response is of
    // no interest.
    RunStage(StripTrailingSlash(), req, [&](ResponseWriter&, Request& r) { seen = r.path; });
    EXPECT_EQ(seen, want) << path;
  }
}

TEST_F(LogTest, RequestLogLine) {
  struct Case {
    Handler handler;
    int want_status;
  };
  // Three ways to a status: set explicitly, implied by a body write, and 200 by default when the
  // handler does nothing.
  const Case cases[] = {
      {[](ResponseWriter& w, Request&) { w.WriteHeader(404); }, 404},
      {Ok, 200},
      {[](ResponseWriter&, Request&) {}, 200},
  };
  for (const Case& c : cases) {
    Request req;
    req.ctx = requestid::WithRequestID(req.ctx, "abc");
    req.method = "GET";
    req.path = "/nope";
    req.remote_addr = "127.0.0.1:5555";
    RunStage(RequestLog(logger_), req, c.handler);
  }
  // One line per run, in the order of the cases, so line i belongs to case i. ASSERT stops here if
  // one is missing, as the loop indexes Lines() unchecked.
  ASSERT_EQ(out_->Lines().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    std::string line = out_->Lines()[i];
    // Matches the raw text because field order matters and reqId appears twice: the stage passes
    // it first, and the one at the end is added by the logger.
    EXPECT_TRUE(RE2::FullMatch(
        line,
        R"re(\{"time":"[^"]+","level":"INFO","msg":"request completed","reqId":"abc","method":"GET",)re"
        R"re("path":"/nope","statusCode":(\d+),"duration":"[0-9.]+(ns|µs|ms|s)","remote":"127.0.0.1:5555",)re"
        R"re("reqId":"abc"\}\n)re"))
        << line;
    EXPECT_EQ(Line(i)["statusCode"], cases[i].want_status);
  }
}

}  // namespace
}  // namespace kolvarine::middlewares
