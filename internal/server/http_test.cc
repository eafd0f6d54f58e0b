/*
 * Exercises headers, query parsing and middleware order on plain in-memory objects, with no server
 * running. Every test builds its own Header or Request, so tests share no state. The chain test
 * answers into a ResponseRecorder and reads the status back.
 */
#include "internal/server/http.h"

#include <gtest/gtest.h>

namespace kolvarine::server {
namespace {

TEST(HeaderTest, NamesIgnoreCaseAndSetKeepsPosition) {
  Header h;
  h.Add("X-A", "1");
  h.Add("Content-Type", "text/plain");
  h.Add("x-a", "2");
  EXPECT_EQ(h.Get("x-A"), "1");
  EXPECT_EQ(h.Values("X-A"), (std::vector<std::string>{"1", "2"}));
  // The X-A fields sit at positions 0 and 2; Set folds them into position 0, leaving two fields
  // with the first spelling.
  h.Set("X-a", "3");
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0], (std::pair<std::string, std::string>{"X-A", "3"}));
  h.Del("CONTENT-TYPE");
  EXPECT_FALSE(h.Has("content-type"));
  EXPECT_EQ(h.Get("missing"), "");
}

// A cleared header is reused for the next request: the fields it dropped must
// never come back through any accessor, a copy or a move.
TEST(HeaderTest, ClearedFieldsStayGone) {
  Header h;
  h.Add("X-Old", "1");
  h.Add("Set-Cookie", "a");
  h.Add("Set-Cookie", "b");
  h.Clear();
  EXPECT_TRUE(h.Fields().empty());
  EXPECT_FALSE(h.Has("X-Old"));
  // Dropped entries may still lie in storage behind the live ones, so Set must search live fields
  // only, or old cookies would count as matches.
  h.Add("X-New", "2");
  h.Set("Set-Cookie", "c");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string>{"c"}));
  h.Del("X-New");
  ASSERT_EQ(h.Fields().size(), 1u);
  EXPECT_EQ(h.Fields()[0], (Header::Field{"Set-Cookie", "c"}));

  Header copy = h;
  Header moved = std::move(h);
  EXPECT_TRUE(h.Fields().empty());  // NOLINT(bugprone-use-after-move): a moved-from header is empty
  h.Add("X-After", "3");
  for (const Header* each : {&copy, &moved}) {
    ASSERT_EQ(each->Fields().size(), 1u);
    EXPECT_EQ(each->Get("set-cookie"), "c");
    EXPECT_FALSE(each->Has("X-Old"));
  }
}

TEST(RequestTest, QueryValuesAreDecoded) {
  Request r;
  // A name without "=" is present with an empty value, and "+" decodes to a space as %20 does.
  r.raw_query = "a=1&b=x%20y&a=2&flag&c=%3C&d=1+2";
  EXPECT_EQ(r.Query("a"), "1");
  EXPECT_EQ(r.QueryValues("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(r.Query("b"), "x y");
  EXPECT_EQ(r.Query("flag"), "");
  EXPECT_EQ(r.Query("c"), "<");
  EXPECT_EQ(r.Query("d"), "1 2");
  EXPECT_EQ(r.Query("none"), std::nullopt);
}

TEST(RequestTest, AnUndecodablePairHidesOnlyItself) {
  Request r;
  // Broken escapes appear in a value, in a name and cut short at %4; the empty pair in "&&" must
  // not stop the scan.
  r.raw_query = "environment=dev&bad=%zz&%g1=x&path=%2Fa&tail=%4&&expand=true";
  EXPECT_EQ(r.Query("environment"), "dev");
  EXPECT_EQ(r.Query("path"), "/a");
  EXPECT_EQ(r.Query("expand"), "true");
  EXPECT_EQ(r.Query("bad"), std::nullopt);
  EXPECT_EQ(r.Query("tail"), std::nullopt);
}

TEST(ChainTest, FirstMiddlewareSeesRequestFirst) {
  std::string trace;
  // The returned closures outlive this call, so they copy name but share trace.
  auto mark = [&](std::string name) -> Middleware {
    return [&trace, name](Handler next) -> Handler {
      return [&trace, name, next](ResponseWriter& w, Request& r) {
        trace += name;
        next(w, r);
      };
    };
  };
  Handler h = Chain({mark("a"), mark("b")}, [&](ResponseWriter& w, Request&) {
    trace += "h";
    w.WriteHeader(204);
    // Has no effect, since 204 is already recorded.
    w.WriteHeader(500);
  });
  ResponseRecorder rec;
  Request req;
  h(rec, req);
  EXPECT_EQ(trace, "abh");
  EXPECT_EQ(rec.status(), 204);
}

}  // namespace
}  // namespace kolvarine::server
