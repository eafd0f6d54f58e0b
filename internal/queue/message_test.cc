/*
 * Checks the JSON form of a task message in both directions: a full message survives encoding and
 * decoding, unset fields do not appear in the text, and malformed input is refused with the common
 * prefix.
 */
#include "internal/queue/message.h"

#include <gtest/gtest.h>

namespace kolvarine::queue {
namespace {

TEST(MessageTest, RoundTripsEveryField) {
  // No field has its default value here, so one that got lost on the way would show as a
  // difference. The quotes inside the payload also exercise the escaping.
  TaskMessage m{.id = "0b5e6f1c-9d2a-4d8e-8a43-5c1f6b0e2d7a",
                .type = "audit:log",
                .payload = R"({"a":"<b>","n":1})",
                .queue = "default",
                .maxRetry = 3,
                .retried = 2,
                .timeoutMs = 1500,
                .deadlineMs = 1767225600000,
                .uniqueKey = "{p}:default:unique:audit:log:ab",
                .retentionMs = 60000,
                .lastError = "boom",
                .lastFailedAtMs = 1767225500000};
  auto back = DecodeMessage(EncodeMessage(m));
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->id, m.id);
  EXPECT_EQ(back->type, m.type);
  EXPECT_EQ(back->payload, m.payload);
  EXPECT_EQ(back->queue, m.queue);
  EXPECT_EQ(back->maxRetry, 3);
  EXPECT_EQ(back->retried, 2);
  EXPECT_EQ(back->timeoutMs, 1500);
  EXPECT_EQ(back->deadlineMs, m.deadlineMs);
  EXPECT_EQ(back->uniqueKey, m.uniqueKey);
  EXPECT_EQ(back->retentionMs, 60000);
  EXPECT_EQ(back->lastError, "boom");
  EXPECT_EQ(back->lastFailedAtMs, m.lastFailedAtMs);
}

TEST(MessageTest, LeavesOutZeroAndEmptyFields) {
  TaskMessage m{.id = "i", .type = "t", .payload = "{}", .queue = "q"};
  EXPECT_EQ(EncodeMessage(m), R"({"id":"i","type":"t","payload":"{}","queue":"q"})");
}

TEST(MessageTest, RefusesWhatIsNotATaskMessage) {
  // First come texts that do not parse or are not objects, then one message without each required
  // field, then wrong types and numbers that do not fit. 4294967296 is 2^32, which a plain cast to
  // a 32-bit int would turn into 0.
  for (const char* text :
       {"", "[]", "{", R"({"type":"t","queue":"q"})", R"({"id":"i","queue":"q"})",
        R"({"id":"i","type":"t"})", R"({"id":"i","type":"t","queue":"q","retried":"1"})",
        R"({"id":"i","type":"t","queue":"q","maxRetry":1e400})",
        R"({"id":"i","type":"t","queue":"q","maxRetry":4294967296})",
        R"({"id":1,"type":"t","queue":"q"})"}) {
    auto m = DecodeMessage(text);
    ASSERT_FALSE(m) << text;
    EXPECT_TRUE(m.error().Text().starts_with("invalid task message: ")) << m.error().Text();
  }
}

}  // namespace
}  // namespace kolvarine::queue
