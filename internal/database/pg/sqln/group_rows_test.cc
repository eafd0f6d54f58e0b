/*
 * Exercises GroupRows with copied, moved and empty input, using rows whose tags are joined per id.
 * The expected results fix two orders: records follow the first appearance of their key, and tags
 * follow the order of the rows.
 */
#include "internal/database/pg/sqln/group_rows.h"

#include <string>

#include <gtest/gtest.h>

namespace kolvarine::sqln {
namespace {

// A secret joined with its tags: one row per tag.
struct SecretRow {
  std::string id;
  std::vector<std::string> tags;
};

// Merging only appends tags, so a wrong merge order shows up in the result.
const Grouper<SecretRow, std::string> kBySecret{[](const SecretRow& r) { return r.id; },
                                                [](SecretRow& acc, const SecretRow& row) {
                                                  acc.tags.insert(acc.tags.end(), row.tags.begin(),
                                                                  row.tags.end());
                                                }};

TEST(GroupRowsTest, MergesLaterRowsIntoTheFirstOfTheirKey) {
  // No two neighbours share a key, so each repeated key has to be found through the index. "c" has
  // no tags but still gets a record.
  std::vector<SecretRow> rows = {
      {"b", {"t1"}}, {"a", {"t2"}}, {"b", {"t3"}}, {"c", {}}, {"a", {"t4"}}, {"b", {"t5"}},
  };
  std::vector<SecretRow> got = GroupRows(rows, kBySecret);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].id, "b");
  EXPECT_EQ(got[0].tags, (std::vector<std::string>{"t1", "t3", "t5"}));
  EXPECT_EQ(got[1].id, "a");
  EXPECT_EQ(got[1].tags, (std::vector<std::string>{"t2", "t4"}));
  EXPECT_EQ(got[2].id, "c");
  EXPECT_TRUE(got[2].tags.empty());
  // The input rows are left as they were.
  EXPECT_EQ(rows[0].tags, (std::vector<std::string>{"t1"}));
}

TEST(GroupRowsTest, MovingTheRowsGivesTheSameGroups) {
  // Mixes adjacent repeats ("b", "b") with returns to an earlier key, covering both lookups.
  std::vector<SecretRow> rows = {
      {"b", {"t1"}}, {"b", {"t2"}}, {"a", {"t3"}}, {"b", {"t4"}}, {"a", {"t5"}}, {"a", {"t6"}},
  };
  // The copying call must come first, since the next one moves elements out of rows.
  const std::vector<SecretRow> copied = GroupRows(rows, kBySecret);
  const std::vector<SecretRow> moved = GroupRows(std::move(rows), kBySecret);
  ASSERT_EQ(moved.size(), 2u);
  for (size_t i = 0; i < moved.size(); ++i) {
    EXPECT_EQ(moved[i].id, copied[i].id);
    EXPECT_EQ(moved[i].tags, copied[i].tags);
  }
  EXPECT_EQ(moved[0].tags, (std::vector<std::string>{"t1", "t2", "t4"}));
  EXPECT_EQ(moved[1].tags, (std::vector<std::string>{"t3", "t5", "t6"}));
}

TEST(GroupRowsTest, EmptyInputIsReturnedAsItIs) {
  // The temporary selects the overload that takes an rvalue.
  EXPECT_TRUE(GroupRows(std::vector<SecretRow>{}, kBySecret).empty());
}

}  // namespace
}  // namespace kolvarine::sqln
