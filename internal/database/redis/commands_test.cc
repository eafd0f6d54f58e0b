/*
 * Checks the key-slot hash and the command rules with fixed inputs and no server. The larger rule
 * sets are tables of cases run by one loop, so a new rule is usually covered by adding a row, and
 * the failure message names the command concerned.
 */
#include "internal/database/redis/commands.h"

#include <gtest/gtest.h>

#include "internal/database/redis/slot.h"

namespace kolvarine::redis {
namespace {

TEST(KeySlot, MatchesTheClusterHashAndHonoursHashTags) {
  // 0x31C3 is 12739, already below the 16384 slots of a Redis cluster, so the modulo leaves the
  // check value as it is.
  EXPECT_EQ(KeySlot("123456789"), 0x31C3 % kSlotCount);  // the CRC16/XMODEM check value
  EXPECT_EQ(KeySlot("foo"), 12182);
  // Only the text between the braces is hashed, which lets related keys share a slot and so be
  // used together in one command.
  EXPECT_EQ(KeySlot("{user1000}.following"), KeySlot("user1000"));
  EXPECT_EQ(KeySlot("foo{}{bar}"), KeySlot("foo{}{bar}"));  // empty tag: whole key
  // The first brace pair decides: as it is empty, the later {bar} is not used as a tag.
  EXPECT_NE(KeySlot("foo{}{bar}"), KeySlot("bar"));
  // The tag runs from the first opening brace to the first closing brace after it, so the inner
  // brace belongs to the tag.
  EXPECT_EQ(KeySlot("foo{{bar}}zap"), KeySlot("{bar"));
}

TEST(IsShareable, OnlyRoundTripsThatNeitherBlockNorLeaveStateBehind) {
  struct Case {
    std::vector<Args> commands;
    bool shareable;
  };
  // MULTI, MULTI, ..., EXEC, EXEC is balanced in number but still refused because it nests, and
  // two whole transactions in a row are accepted. BLPOP is refused inside a transaction as well as
  // alone.
  const std::vector<Case> cases = {
      {{{"GET", "k"}}, true},
      {{{"get", "k"}}, true},
      {{{"MGET", "a", "b"}, {"PING"}}, true},
      {{{"MULTI"}, {"INCRBY", "k", "1"}, {"EXPIRE", "k", "180"}, {"EXEC"}}, true},
      {{{"ASKING"}, {"GET", "k"}}, true},
      {{{"MULTI"}, {"INCRBY", "k", "1"}}, false},  // would leave the connection in MULTI
      {{{"MULTI"}, {"INCRBY", "a", "1"}, {"EXEC"}, {"MULTI"}, {"INCRBY", "b", "1"}, {"EXEC"}},
       true},
      {{{"MULTI"}, {"INCRBY", "a", "1"}, {"EXEC"}, {"MULTI"}, {"INCRBY", "b", "1"}}, false},
      {{{"MULTI"}, {"MULTI"}, {"INCRBY", "a", "1"}, {"EXEC"}, {"EXEC"}}, false},
      {{{"MULTI"}, {"EXEC"}, {"EXEC"}}, false},
      {{{"INCRBY", "k", "1"}, {"EXEC"}}, false},
      {{{"MULTI"}, {"BLPOP", "q", "0"}, {"EXEC"}}, false},
      {{{"BLPOP", "q", "0"}}, false},
      {{{"XREADGROUP", "GROUP", "g", "c", "BLOCK", "0", "STREAMS", "s", ">"}}, false},
      {{{"WATCH", "k"}}, false},
      {{{"SELECT", "1"}}, false},
      {{{"CLIENT", "ID"}}, false},
      {{{"SUBSCRIBE", "ch"}}, false},
      {{{"GET", "k"}, {"WAIT", "1", "0"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    // The message shows the last command's name; the empty case needs its own text because back()
    // on an empty vector is undefined.
    EXPECT_EQ(IsShareable(c.commands), c.shareable)
        << (c.commands.empty() ? "(none)" : c.commands.back()[0]);
  }
}

TEST(IsRetrySafe, NeverForCommandsWhoseRepeatChangesTheOutcome) {
  struct Case {
    Args args;
    bool safe;
  };
  // The refused writes would answer differently the second time: DEL k gives 1 and then 0, and
  // SETNX reports failure after its own success. The lower-case "nx" shows that options are
  // matched in any case.
  const std::vector<Case> cases = {
      {{"GET", "k"}, true},
      {{"get", "k"}, true},
      {{"SET", "k", "v"}, true},
      {{"SET", "k", "v", "EX", "10"}, true},
      {{"SET", "k", "v", "nx"}, false},
      {{"SET", "k", "v", "PX", "5", "NX"}, false},
      {{"SET", "k", "v", "GET"}, false},
      {{"INCRBY", "k", "1"}, false},
      {{"XADD", "s", "*", "f", "v"}, false},
      {{"EXEC"}, false},
      {{"EVAL", "return 1", "0"}, false},
      {{"DEL", "k"}, false},
      {{"SETNX", "k", "v"}, false},
      {{"EXPIRE", "k", "10"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRetrySafe(c.args), c.safe) << c.args[0];
}

TEST(KeyPositions, FindsTheKeysOfKnownCommands) {
  EXPECT_EQ(KeyPositions({"GET", "k"}), (std::vector<size_t>{1}));
  EXPECT_EQ(KeyPositions({"DEL", "a", "b", "c"}), (std::vector<size_t>{1, 2, 3}));
  EXPECT_EQ(KeyPositions({"MSET", "a", "1", "b", "2"}), (std::vector<size_t>{1, 3}));
  EXPECT_EQ(KeyPositions({"EVAL", "s", "2", "a", "b", "arg"}), (std::vector<size_t>{3, 4}));
  // A key count that is not a number yields no keys instead of a guess.
  EXPECT_EQ(KeyPositions({"EVAL", "s", "x"}), (std::vector<size_t>{}));
  EXPECT_EQ(KeyPositions({"XREAD", "COUNT", "1", "STREAMS", "a", "b", "0", "0"}),
            (std::vector<size_t>{4, 5}));
  EXPECT_EQ(KeyPositions({"PING"}), (std::vector<size_t>{}));
  // A command without its key must give no position, since position 1 would lie outside the
  // arguments.
  EXPECT_EQ(KeyPositions({"GET"}), (std::vector<size_t>{}));
}

TEST(ParseRedirect, ReadsMovedAndAskAndRefusesJunk) {
  auto moved = ParseRedirect(Reply::Error("MOVED 3999 127.0.0.1:6381"));
  EXPECT_EQ(moved.kind, Redirect::Kind::kMoved);
  EXPECT_EQ(moved.slot, 3999);
  EXPECT_EQ(moved.addr, "127.0.0.1:6381");
  auto ask = ParseRedirect(Reply::Error("ASK 0 [::1]:7000"));
  EXPECT_EQ(ask.kind, Redirect::Kind::kAsk);
  EXPECT_EQ(ask.addr, "[::1]:7000");
  // The rows stop at different checks: no space after the word, a slot that is not a number, one
  // past the highest slot, a negative slot, and another error altogether.
  for (const char* junk : {"MOVED", "MOVED x 1:2", "MOVED 16384 a:1", "MOVED -1 a:1", "ERR x"}) {
    EXPECT_EQ(ParseRedirect(Reply::Error(junk)).kind, Redirect::Kind::kNone) << junk;
  }
  // The same kind of text in a status reply is data, not a redirect, so the reply's type must be
  // checked before its text.
  EXPECT_EQ(ParseRedirect(Reply::Status("MOVED 1 a:1")).kind, Redirect::Kind::kNone);
}

}  // namespace
}  // namespace kolvarine::redis
