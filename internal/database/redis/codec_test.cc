/*
 * Checks the encoder against exact wire bytes and the reader against handwritten RESP. Most reader
 * tests go through ReadAll, which feeds a string in fixed-size pieces and takes every finished
 * reply after each piece. Repeating a case with several sizes moves the cuts through headers,
 * payloads and CRLFs, which exercises the state kept between feeds. The tests of final errors and
 * of idleness drive a ReplyReader directly, since they depend on the exact order of Feed and Next.
 */
#include "internal/database/redis/codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvarine::redis {
namespace {

// Feeds `wire` in pieces of `step` bytes and collects every complete reply, or
// the first error.
errutil::Result<std::vector<Reply>> ReadAll(const std::string& wire, size_t step,
                                            ReplyLimits limits = {}) {
  // `step` must not be zero, or the loop would not advance. An unfinished reply at the end of
  // `wire` is not an error here: the result just lacks it, so callers check the count.
  ReplyReader reader(limits);
  std::vector<Reply> out;
  for (size_t i = 0; i < wire.size(); i += step) {
    KV_RETURN_IF_ERROR(reader.Feed(wire.data() + i, std::min(step, wire.size() - i)));
    for (;;) {
      auto next = reader.Next();
      if (!next) return errutil::Fail(next.error());
      if (!*next) break;
      out.push_back(std::move(**next));
    }
  }
  return out;
}

TEST(AppendCommand, EachArgumentIsOneBulkString) {
  std::string out;
  // The explicit length keeps the NUL byte and the b after it, which a plain literal would drop.
  ASSERT_TRUE(AppendCommand({"SET", "k y\r\n*1", std::string("a\0b", 3)}, out));
  EXPECT_EQ(out, std::string("*3\r\n$3\r\nSET\r\n$7\r\nk y\r\n*1\r\n$3\r\na\0b\r\n", 35));
  // The failed call must append nothing: the check below expects the second command to start at
  // byte 35, right after the first.
  EXPECT_FALSE(AppendCommand({}, out));

  // Appended after what is there; empty and long arguments keep their lengths.
  const std::string long_value(1234, 'v');
  ASSERT_TRUE(AppendCommand({"MSET", "", long_value}, out));
  EXPECT_EQ(out.substr(35), "*3\r\n$4\r\nMSET\r\n$0\r\n\r\n$1234\r\n" + long_value + "\r\n");
}

TEST(ReplyReader, ReadsEveryKindAcrossAnySplit) {
  const std::string wire =
      "+OK\r\n-ERR bad\r\n:-42\r\n$5\r\nhel\r\n\r\n$-1\r\n*-1\r\n*0\r\n"
      "*3\r\n:1\r\n*2\r\n$0\r\n\r\n+x\r\n$-1\r\n";
  // A step of 1 cuts inside every CRLF and header, while 1000 exceeds the wire's length and feeds
  // all eight replies at once.
  for (size_t step : {1u, 2u, 3u, 7u, 1000u}) {
    auto replies = ReadAll(wire, step);
    ASSERT_TRUE(replies) << replies.error().Text();
    ASSERT_EQ(replies->size(), 8u) << "step " << step;
    const auto& r = *replies;
    EXPECT_EQ(r[0].kind, Reply::Kind::kStatus);
    EXPECT_EQ(r[0].str, "OK");
    EXPECT_TRUE(r[1].IsError());
    EXPECT_EQ(r[1].str, "ERR bad");
    EXPECT_EQ(r[2].integer, -42);
    EXPECT_EQ(r[3].str, "hel\r\n");
    EXPECT_TRUE(r[4].IsNil());
    EXPECT_TRUE(r[5].IsNil());
    EXPECT_EQ(r[6].kind, Reply::Kind::kArray);
    EXPECT_TRUE(r[6].elements.empty());
    ASSERT_EQ(r[7].elements.size(), 3u);
    EXPECT_EQ(r[7].elements[1].elements[1].str, "x");
    EXPECT_TRUE(r[7].elements[2].IsNil());
  }
}

TEST(ReplyReader, HostileRepliesGiveErrors) {
  struct Case {
    const char* name;
    std::string wire;
  };
  // One hundred nested arrays, far beyond the default max_depth of 7. Each header is valid by
  // itself, so only the depth check can refuse them.
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "*1\r\n";
  deep += ":1\r\n";
  const std::vector<Case> cases = {
      {"bulk length beyond int64", "$99999999999999999999999\r\n"},
      {"bulk length near int64 max", "$9223372036854775807\r\nabc\r\n"},
      {"bulk length above the limit", "$536870913\r\n"},
      {"negative bulk length", "$-2\r\n"},
      {"array count beyond int", "*2147483648\r\n:1\r\n"},
      {"array count near int64 max", "*9223372036854775807\r\n"},
      {"negative array count", "*-5\r\n"},
      {"deep nesting", deep},
      {"unknown type byte", "?what\r\n"},
      {"RESP3 map", "%1\r\n+a\r\n+b\r\n"},
      {"number with junk", ":12a\r\n"},
      {"empty number", "$\r\n"},
      {"bare LF", "+OK\n"},
      {"bulk without CRLF", "$3\r\nabcXY"},
      {"status line too long", "+" + std::string(70000, 'a')},
  };
  for (const auto& c : cases) {
    // The largest step feeds each case whole. The smaller ones make the scanner reach the same
    // verdict from fragments.
    for (size_t step : {1u, 5u, 100000u}) {
      auto replies = ReadAll(c.wire, step);
      EXPECT_FALSE(replies) << c.name << " (step " << step << ")";
    }
  }
}

TEST(ReplyReader, AnErrorIsFinal) {
  ReplyReader reader;
  // -7 is refused, whereas -1 would have been a nil. The next bytes are valid alone and still
  // fail, because the stored error is returned first.
  EXPECT_FALSE(reader.Feed("$-7\r\n", 5));
  EXPECT_FALSE(reader.Feed("+OK\r\n", 5));
  EXPECT_FALSE(reader.Next());
}

TEST(ReplyReader, LimitsAreSettable) {
  ReplyLimits tight;
  tight.max_bulk = 4;
  tight.max_elements = 2;
  // Exactly at both limits, 4 bytes and 2 elements, which are inclusive.
  EXPECT_TRUE(ReadAll("$4\r\nabcd\r\n*2\r\n:1\r\n:2\r\n", 3, tight));
  EXPECT_FALSE(ReadAll("$5\r\nabcde\r\n", 3, tight));
  EXPECT_FALSE(ReadAll("*3\r\n:1\r\n:2\r\n:3\r\n", 3, tight));
}

TEST(ReplyReader, CapsAWholeReplyNotOnlyEachPart) {
  ReplyLimits tight;
  // Counts add up across levels: an array of 2 holding two arrays of 1 gives 2 + 1 + 1 = 4 and
  // just fits, while two inner arrays of 2 give 6.
  tight.max_total_elements = 4;
  // Headers and CRLFs count too. A 30-byte bulk takes 5 + 30 + 2 = 37 bytes, so an array of two
  // takes 4 + 74 = 78.
  tight.max_reply_bytes = 64;
  // Two replies of 4 elements each: the caps are per reply.
  EXPECT_TRUE(ReadAll("*2\r\n*1\r\n:1\r\n*1\r\n:2\r\n*2\r\n*1\r\n:1\r\n*1\r\n:2\r\n", 5, tight));
  // Each array is small, together they are too many.
  EXPECT_FALSE(ReadAll("*2\r\n*2\r\n:1\r\n:2\r\n*2\r\n:3\r\n:4\r\n", 5, tight));
  // Each bulk is allowed, the reply is too long.
  EXPECT_FALSE(ReadAll(
      "*2\r\n$30\r\n" + std::string(30, 'a') + "\r\n$30\r\n" + std::string(30, 'b') + "\r\n", 7,
      tight));
  // Each reply takes 5 + 50 + 2 = 57 bytes. Together they exceed 64, so this passes only if the
  // count restarts between replies.
  EXPECT_TRUE(ReadAll(
      "$50\r\n" + std::string(50, 'a') + "\r\n$50\r\n" + std::string(50, 'b') + "\r\n", 7, tight));
}

TEST(ReplyReader, IdleOnlyWhenEveryFedByteWasTaken) {
  ReplyReader reader;
  EXPECT_TRUE(reader.Idle());
  // Seven bytes: one whole reply of five, then the first two of another.
  ASSERT_TRUE(reader.Feed("+OK\r\n:1", 7));
  EXPECT_FALSE(reader.Idle());
  ASSERT_TRUE(reader.Next().value());
  EXPECT_FALSE(reader.Idle());  // ":1" has begun
  ASSERT_TRUE(reader.Feed("\r\n", 2));
  EXPECT_FALSE(reader.Idle());  // complete but not taken
  ASSERT_TRUE(reader.Next().value());
  EXPECT_TRUE(reader.Idle());
}

}  // namespace
}  // namespace kolvarine::redis
