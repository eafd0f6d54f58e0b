/*
 * Builds heads with AppendHead and checks their text: one test sends fields singly to see which
 * are dropped, the other checks the server's own framing fields and Date.
 */
#include "internal/server/wire.h"

#include <gtest/gtest.h>

namespace kolvarine::server {
namespace {

// Header values are checked eight bytes at a time: a bad byte must be found
// wherever it sits, and the control characters a value may hold must pass.
TEST(AppendHeadTest, FieldsThatCouldSplitTheHeadAreDropped) {
  struct Case {
    std::string name;
    std::string value;
    bool sent;
  };
  const std::string padding = "0123456789abcdef";  // two whole words
  // The sizes choose the path through the check. The LF sits at byte 18, inside the third word;
  // the CR in the tail sits at byte 19 of 20, past the last whole word, where bytes are checked
  // singly.
  const Case cases[] = {
      {"X-Plain", "value", true},
      {"X-Tab", "a\tb\x0b\x0c" + padding, true},
      {"X-Cr-First", "\revil", false},
      {"X-Lf-In-A-Word", padding + "ab\ncdefg" + padding, false},
      {"X-Nul-Last", padding + std::string(1, '\0'), false},
      {"X-Cr-In-Tail", padding + "abc\r", false},
      {"Bad Name", "v", false},
      {"X-High-Bytes", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    Header h;
    h.Add(c.name, c.value);
    std::string head;
    AppendHead(head, 200, h, Framing{11, true, 0});
    std::string field = c.name + ": " + c.value + "\r\n";
    EXPECT_EQ(head.find(field) != std::string::npos, c.sent) << c.name;
    // The name must first appear where the whole field starts, or nowhere if dropped, so a field
    // sent with its value cut short fails too.
    EXPECT_EQ(head.find(c.name), c.sent ? head.find(field) : std::string::npos) << c.name;
  }
}

TEST(AppendHeadTest, TheServerFramesTheAnswer) {
  Header h;
  h.Add("content-length", "999");
  h.Add("Transfer-Encoding", "chunked");
  h.Add("CONNECTION", "keep-alive");
  h.Add("X-Kept", "1");
  std::string head;
  AppendHead(head, 200, h, Framing{11, false, 5});
  // The date changes with the clock, so the text before and after it is matched separately.
  EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\nX-Kept: 1\r\nDate: ", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Length: 5\r\nConnection: close\r\n\r\n"), std::string::npos)
      << head;
  EXPECT_EQ(head.find("999"), std::string::npos);
  EXPECT_EQ(head.find("chunked"), std::string::npos);

  // With a Date of its own the head holds nothing variable and can be compared whole.
  Header dated;
  dated.Add("date", "Thu, 01 Jan 2026 00:00:00 GMT");
  head.clear();
  AppendHead(head, 304, dated, Framing{10, true, std::nullopt});
  EXPECT_EQ(head,
            "HTTP/1.0 304 Not Modified\r\ndate: Thu, 01 Jan 2026 00:00:00 GMT\r\n"
            "Connection: keep-alive\r\n\r\n");
}

}  // namespace
}  // namespace kolvarine::server
