/*
 * Exercises the three steps from membership rows to a JSON rule list, each on hand-built input.
 * Small numbered ids stand for database ids, which lets a test repeat an id to imitate the
 * duplicates of a joined query. The last test decodes the text again, so it checks the rules and
 * their order, not the exact spelling.
 */
#include "internal/services/permission/rule_list.h"

#include <gtest/gtest.h>

#include "tavrel/json.h"

namespace kolvarine::permission {
namespace {

// Puts n in the last byte and leaves the others zero, so ids differ for n from 0 to 255.
uuid::UUID Id(int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[15] = static_cast<uint8_t>(n);
  return uuid::UUID(bytes);
}

TEST(RuleListTest, GroupsRowsByMembershipKeepingEachEntryOnce) {
  const std::vector<permissionData> rows = {
      {Id(1), {{.ID = Id(10), .Role = "viewer"}}, {{.ID = Id(20)}}, {{Id(30), "k", "v"}}},
      {Id(2), {{.ID = Id(11), .Role = "admin"}}, {}, {}},
      {Id(1), {{.ID = Id(10), .Role = "viewer"}}, {{.ID = Id(21)}}, {{Id(30), "k", "v"}}},
      {Id(1), {{.ID = Id(12), .Role = "member"}}, {{.ID = Id(20)}}, {{Id(31), "k", "w"}}},
  };
  // Membership 1 comes in three rows, split by a row of membership 2. Its role ids 10, 10, 12 fold
  // to two, its privilege ids 20, 21, 20 to two, and its metadata ids 30, 30, 31 to two.
  const std::vector<permissionData> groups = GroupMemberships(rows);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].ID, Id(1));
  ASSERT_EQ(groups[0].Roles.size(), 2u);
  EXPECT_EQ(groups[0].Roles[1].Role, "member");
  EXPECT_EQ(groups[0].AdditionalPrivileges.size(), 2u);
  EXPECT_EQ(groups[0].Metadata.size(), 2u);
  EXPECT_EQ(groups[1].Roles[0].Role, "admin");
}

TEST(RuleListTest, ExpiredTemporaryEntriesAreSkipped) {
  const int64_t now = 1'000'000;
  const std::optional<std::string> none;
  std::vector<permissionData> groups = {{Id(1), {}, {}, {}}};
  groups[0].Roles = {
      {.ID = Id(1), .Role = "a", .IsTemporary = true, .TemporaryAccessEndTime = now + 1},
      {.ID = Id(2), .Role = "b", .IsTemporary = true, .TemporaryAccessEndTime = now - 1},
      {.ID = Id(3), .Role = "c", .IsTemporary = true},  // no end time: never active
      {.ID = Id(4), .Role = "d", .IsTemporary = false, .TemporaryAccessEndTime = now - 1},
      {.ID = Id(5), .Role = "e"},
      {.ID = Id(6), .Role = "f", .IsTemporary = true, .TemporaryAccessEndTime = now},
  };
  groups[0].AdditionalPrivileges = {{.ID = Id(7), .IsTemporary = true},
                                    {.ID = Id(8), .IsTemporary = false}};
  std::vector<std::string> roles;
  for (const ActiveEntry& e : FlattenActive(groups, now)) roles.push_back(e.Role);
  // "f" ends exactly at now and stays, since only a later time expires it; "d" stays because its
  // flag is false. The one "custom" is privilege 8, as privilege 7 is temporary without an end.
  EXPECT_EQ(roles, (std::vector<std::string>{"a", "d", "e", "f", "custom"}));
}

TEST(RuleListTest, BuiltInListsAndCustomRulesJoinInOrder) {
  const std::optional<std::string> custom = R"([["read","secrets",{"environment":"dev"}]])";
  const std::optional<std::string> broken = R"([["read")";
  const std::optional<std::string> none;
  const std::vector<ActiveEntry> entries = {
      {"cryptographic-operator", &none},
      {"custom", &custom},
      {"no-access", &none},
      {"custom", &broken},
      {"custom", &none},
      {"owner", &custom},
  };
  const RuleListText list = BuildRuleList(entries);
  // Only the broken text is reported; the entry without permissions is skipped silently.
  ASSERT_EQ(list.parse_failures.size(), 1u);
  EXPECT_TRUE(list.parse_failures[0].Text().starts_with("custom role permissions parse failed: "));
  auto rules = tavrel::DecodeRules(list.json);
  ASSERT_TRUE(rules.has_value()) << list.json;
  // One rule comes from "cryptographic-operator" and one from the first custom entry. "owner"
  // carries the same valid text but adds nothing, because permissions are read for the slug
  // "custom" alone.
  ASSERT_EQ(rules->size(), 2u);
  EXPECT_EQ((*rules)[0].subject, std::vector<std::string>{"cmek"});
  EXPECT_EQ((*rules)[1].subject, std::vector<std::string>{"secrets"});
  ASSERT_TRUE((*rules)[1].conditions.has_value());
  EXPECT_EQ(BuildRuleList({}).json, "[]");
  // An empty built-in list leaves no stray comma.
  EXPECT_EQ(BuildRuleList({{"no-access", &none}}).json, "[]");
}

}  // namespace
}  // namespace kolvarine::permission
