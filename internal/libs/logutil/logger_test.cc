/*
 * Checks the path from a Logger down to the written line: key order, level threshold, groups, cut
 * values, durations and batching. The fixture chains a context handler and a JSON handler onto a
 * memory writer, and its tests mostly compare lines with the time removed. The batch test writes
 * through a real pipe instead, because batching applies to StreamWriter and shows only in when the
 * bytes arrive.
 */
#include "internal/libs/logutil/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <boost/json/parse.hpp>

#include "internal/libs/identity/identity.h"
#include "internal/libs/logutil/context_handler.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/libs/requestid/requestid.h"

namespace kolvarine::logutil {
namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The JSON handler writes local time, and the time test expects the offset "Z". The tzset call
    // is needed because localtime_r is not required to reread TZ.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  std::shared_ptr<MemoryWriter> out_ = std::make_shared<MemoryWriter>();
  Logger logger_{NewContextHandler(std::make_shared<JSONHandler>(out_, Level::kInfo))};

  // The line without its time, which the time test checks on its own.
  std::string Line(size_t i) {
    // Using at makes a missing line throw and fail the test instead of reading past the end.
    std::string line = out_->Lines().at(i);
    RE2::Replace(&line, R"re("time":"[^"]*",)re", "");
    return line;
  }
};

TEST_F(LoggerTest, KeysComeInDocumentedOrder) {
  Logger l = logger_.With({{"from", "kolvarine"}}).With({{"service", "kms"}});
  auto caller = std::make_shared<identity::Identity>();
  caller->Actor = "user";
  caller->ActorID = *uuid::UUID::Parse("11111111-2222-3333-4444-555555555555");
  caller->OrgID = *uuid::UUID::Parse("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee");
  auto ctx = identity::WithIdentity(
      requestid::WithRequestID(context::Context::Background(), "req-1"), caller);
  // The call passes a reqId that the context also holds, and both are expected: the handlers do
  // not merge equal keys. Bound attributes come first, then the call's own, then those of the
  // context.
  l.WarnContext(ctx, "decrypt failed",
                {{"reqId", "req-1"},
                 {"err", errutil::Err("bad tag")},
                 {"missing", static_cast<const errutil::Err*>(nullptr)}});
  EXPECT_EQ(Line(0), R"({"level":"WARN","msg":"decrypt failed","from":"kolvarine","service":"kms",)"
                     R"("reqId":"req-1","err":"bad tag","missing":null,"reqId":"req-1",)"
                     R"("orgId":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee","actorType":"user",)"
                     R"("actorId":"11111111-2222-3333-4444-555555555555"})"
                     "\n");
}

TEST_F(LoggerTest, BackgroundContextAddsNothingAndNilOrgIsLeftOut) {
  logger_.Info("plain", {{"n", 3}, {"ok", true}});
  auto caller = std::make_shared<identity::Identity>();
  // The ids keep their defaults. A nil organisation is skipped, while a nil actor id is still
  // written, as zeros.
  caller->Actor = "service";
  logger_.InfoContext(identity::WithIdentity(context::Context::Background(), caller), "svc");
  EXPECT_EQ(Line(0), "{\"level\":\"INFO\",\"msg\":\"plain\",\"n\":3,\"ok\":true}\n");
  EXPECT_EQ(Line(1),
            "{\"level\":\"INFO\",\"msg\":\"svc\",\"actorType\":\"service\","
            "\"actorId\":\"00000000-0000-0000-0000-000000000000\"}\n");
}

TEST_F(LoggerTest, LevelThresholdAndTimeFormat) {
  logger_.Debug("hidden");
  logger_.Error("shown");
  // The threshold is kInfo (0), so kDebug (-4) is dropped and kError (8) gets through.
  ASSERT_EQ(out_->Lines().size(), 1u);
  EXPECT_TRUE(RE2::PartialMatch(
      out_->Lines()[0],
      R"re(^\{"time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","level":"ERROR")re"))
      << out_->Lines()[0];
}

TEST_F(LoggerTest, GroupsNestAttributes) {
  // The bound name and the call's ms share one "db" object, because the handler closes open groups
  // only at the end of the line.
  logger_.WithGroup("db").With({{"name", "primary"}}).Info("up", {{"ms", 2}});
  logger_.WithGroup("empty").Info("none");
  EXPECT_EQ(Line(0),
            "{\"level\":\"INFO\",\"msg\":\"up\",\"db\":{\"name\":\"primary\",\"ms\":2}}\n");
  EXPECT_EQ(Line(1), "{\"level\":\"INFO\",\"msg\":\"none\"}\n");
}

// One value cannot make a line of megabytes: a long text is cut at a character
// boundary and says so.
TEST_F(LoggerTest, LongTextValuesAreCutAndMarked) {
  std::string big(1 << 20, '<');
  // The two bytes land at offsets 4095 and 4096. A cut at 4096 would hit the second one, so it
  // moves back and 4095 bytes remain. Two bytes replace two, so the total stays 1048576.
  big.replace(kMaxValueBytes - 1, 2, "\xc3\xa9");  // a character across the cut
  logger_.Info("big", {{"name", big}, {"small", "ok"}});
  std::string line = out_->Lines().at(0);
  // Even if each '<' took a six-byte escape, 4095 of them would need 24570 bytes, well below this
  // limit.
  EXPECT_LT(line.size(), size_t{64} << 10);
  boost::json::object v = boost::json::parse(line).as_object();
  std::string name(v["name"].as_string());
  EXPECT_EQ(name, std::string(kMaxValueBytes - 1, '<') + "...(cut, 1048576 bytes in all)");
  EXPECT_EQ(v["small"], "ok");
}

TEST(FormatDurationTest, GoNotation) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {{0ns, "0s"},
               {850ns, "850ns"},
               {12500ns, "12.5µs"},
               {1500us, "1.5ms"},
               {2250ms, "2.25s"},
               {90s, "1m30s"},
               {3723s, "1h2m3s"},
               {-1500us, "-1.5ms"},
               {3600s, "1h0m0s"},
               // Zeros inside a fraction stay; the smallest duration has no positive twin.
               {1000ns, "1µs"},
               {12034ns, "12.034µs"},
               {1000001ns, "1.000001ms"},
               {nanoseconds::min(), "-2562047h47m16.854775808s"}};
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

// What a pipe holds right now, without waiting.
std::string Drain(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An empty non-blocking pipe gives a negative result and a closed one gives zero; both end the
    // loop. On a blocking descriptor the read would hang instead.
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(LineBatchTest, LinesOfABatchAreHeldUntilItEndsAndKeepTheirOrder) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  std::FILE* stream = ::fdopen(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  StreamWriter writer(stream);
  // With its newline this is PIPE_BUF + 11 bytes, more than a batch may hold.
  const std::string big(PIPE_BUF + 10, 'x');
  {
    LineBatch outer;
    writer.WriteLine("one\n");
    {
      // Its end lowers the depth from 2 to 1 only, and lines are flushed when the depth reaches 0.
      LineBatch inner;
      writer.WriteLine("two\n");
    }
    EXPECT_EQ(Drain(fds[0]), "");  // the outer batch still holds both
    // A line too long for a batch goes out at once, after what was held.
    writer.WriteLine(big + "\n");
    EXPECT_EQ(Drain(fds[0]), "one\ntwo\n" + big + "\n");
    writer.WriteLine("three\n");
    EXPECT_EQ(Drain(fds[0]), "");
  }
  EXPECT_EQ(Drain(fds[0]), "three\n");
  writer.WriteLine("four\n");  // no batch: written at once
  EXPECT_EQ(Drain(fds[0]), "four\n");
  // This also closes fds[1], which the stream took over in fdopen, so only the read end is left to
  // close.
  std::fclose(stream);
  ::close(fds[0]);
}

}  // namespace
}  // namespace kolvarine::logutil
