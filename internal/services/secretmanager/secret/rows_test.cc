#include "internal/services/secretmanager/secret/rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kolvarine::secret {
namespace {

uuid::UUID Id(int kind, int n) {
  std::array<uint8_t, 16> bytes{};
  bytes[0] = static_cast<uint8_t>(kind);
  bytes[15] = static_cast<uint8_t>(n);
  return uuid::UUID(bytes);
}

// One joined row: secret `s` with at most one tag, metadata entry, recipient and
// rotation link (0: none).
Secret JoinedRow(int s, int tag, int meta, int recipient = 0, int rotation = 0) {
  Secret row;
  row.ID = Id(1, s);
  row.Key = "KEY_" + std::to_string(s);
  row.Type = "shared";
  if (tag) row.Tags.push_back({Id(2, tag), "tag-" + std::to_string(tag), std::nullopt});
  if (meta) row.SecretMetadata.push_back({Id(3, meta), "m" + std::to_string(meta), "v", {}});
  if (recipient)
    row.SecretReminderRecipients.push_back({Id(4, recipient), {Id(5, recipient), "u", "e"}});
  if (rotation) row.RotationMapping.push_back({Id(6, rotation)});
  return row;
}

std::vector<int> Tags(const Secret& s) {
  std::vector<int> out;
  for (const auto& t : s.Tags) out.push_back(t.ID.Bytes()[15]);
  return out;
}
std::vector<int> Metas(const Secret& s) {
  std::vector<int> out;
  for (const auto& m : s.SecretMetadata) out.push_back(m.ID.Bytes()[15]);
  return out;
}

TEST(FoldSecretRowsTest, TwoTagsByThreeMetadataEntriesMakeOneSecret) {
  // The query's order: metadata first, then tags.
  const std::vector<Secret> rows = {JoinedRow(1, 7, 1), JoinedRow(1, 5, 1), JoinedRow(1, 7, 2),
                                    JoinedRow(1, 5, 2), JoinedRow(1, 7, 3), JoinedRow(1, 5, 3)};
  const std::vector<Secret> folded = FoldSecretRows(rows);
  ASSERT_EQ(folded.size(), 1u);
  EXPECT_EQ(folded[0].Key, "KEY_1");
  EXPECT_EQ(Tags(folded[0]), (std::vector<int>{7, 5}));
  EXPECT_EQ(Metas(folded[0]), (std::vector<int>{1, 2, 3}));
}

TEST(FoldSecretRowsTest, SecretsKeepTheOrderOfTheirFirstRow) {
  const std::vector<Secret> rows = {JoinedRow(2, 1, 0, 1, 9), JoinedRow(1, 0, 0),
                                    JoinedRow(2, 1, 0, 2, 9), JoinedRow(3, 0, 0),
                                    JoinedRow(2, 2, 0, 1, 8)};
  const std::vector<Secret> folded = FoldSecretRows(rows);
  ASSERT_EQ(folded.size(), 3u);
  EXPECT_EQ(folded[0].ID, Id(1, 2));
  EXPECT_EQ(folded[1].ID, Id(1, 1));
  EXPECT_EQ(folded[2].ID, Id(1, 3));
  EXPECT_EQ(Tags(folded[0]), (std::vector<int>{1, 2}));
  ASSERT_EQ(folded[0].SecretReminderRecipients.size(), 2u);
  EXPECT_EQ(folded[0].SecretReminderRecipients[1].ID, Id(4, 2));
  ASSERT_EQ(folded[0].RotationMapping.size(), 2u);
  EXPECT_TRUE(folded[0].IsRotatedSecret());
  EXPECT_EQ(folded[0].GetRotationID(), Id(6, 9));
  EXPECT_TRUE(folded[1].Tags.empty());
  EXPECT_FALSE(folded[1].IsRotatedSecret());
  EXPECT_EQ(folded[1].GetRotationID(), uuid::UUID());
  EXPECT_TRUE(FoldSecretRows({}).empty());
}

}  // namespace
}  // namespace kolvarine::secret
