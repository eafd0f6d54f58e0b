/*
 * Checks that rows multiplied by joins fold back into one secret each, using the fixture's
 * database but no filled tables. A test lists small numbered rows; RowsQuery turns them into a
 * SELECT over a VALUES list under the column names ScanSecretRows looks up, Scan runs it and folds
 * the result, and Summary turns the ids back into numbers to compare. The numbers survive the
 * round trip because IdText writes them into the ids and Number reads them out. The two folding
 * tests run with text and binary results, since the fold compares ids in the form they were sent.
 */
#include "internal/services/secretmanager/secret/rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/services/secretmanager/smtest/fixture.h"

namespace kolvarine::secret {
namespace {

// Ids numbered by kind: 1 secrets, 2 tags, 3 metadata, 4 recipients, 5 their
// users, 6 rotations.
std::string IdText(int kind, int n) {
  // The kind must be one digit, to keep the first group at eight characters; n is zero-padded to
  // the twelve of the last. IdText(2, 7) gives 00000002-0000-4000-8000-000000000007.
  return fmt::format("0000000{}-0000-4000-8000-{:012}", kind, n);
}
uuid::UUID Id(int kind, int n) { return *uuid::UUID::Parse(IdText(kind, n)); }

// One joined row: secret `secret` with at most one tag, metadata entry, reminder
// recipient and rotation link (0: none, a NULL).
struct JoinedRow {
  // Only the secret has to be given: {1} is secret 1 with nothing joined, {2, 1, 0, 2, 9} is
  // secret 2 with tag 1, recipient 2 and rotation 9.
  int secret, tag = 0, meta = 0, recipient = 0, rotation = 0;
};

// What one secret folds to: its entries, by number, in order.
struct Folded {
  int secret;
  std::vector<int> tags, metas, recipients, rotations;
  // Vectors compare position by position, so the right entries in another order are a mismatch.
  bool operator==(const Folded&) const = default;
};

// GoogleTest finds this through argument-dependent lookup and uses it to print both sides of a
// failed comparison.
void PrintTo(const Folded& f, std::ostream* os) {
  *os << fmt::format("{{secret {} tags [{}] metas [{}] recipients [{}] rotations [{}]}}", f.secret,
                     fmt::join(f.tags, ","), fmt::join(f.metas, ","), fmt::join(f.recipients, ","),
                     fmt::join(f.rotations, ","));
}

// NULL carries the cast too, so a column stays uuid even when none of its rows has an id.
std::string Nullable(int kind, int n) {
  return n == 0 ? "NULL::uuid" : "'" + IdText(kind, n) + "'::uuid";
}

// The select's columns over the given rows, in their order; the secret's own
// fields follow from its number.
std::string RowsQuery(const std::vector<JoinedRow>& rows) {
  // An empty VALUES list is no SQL: a row of secret 0 is left out instead.
  std::string values = "(-1, 0, NULL::uuid, NULL::uuid, NULL::uuid, NULL::uuid, NULL::uuid)";
  // The index becomes v.ord, which the query sorts by; without that, SQL promises no order and the
  // tests of first appearance would mean nothing.
  for (size_t i = 0; i < rows.size(); ++i) {
    const JoinedRow& r = rows[i];
    values += ", ";
    values += fmt::format("({}, {}, {}, {}, {}, {}, {})", i, r.secret, Nullable(1, r.secret),
                          Nullable(2, r.tag), Nullable(3, r.meta), Nullable(4, r.recipient),
                          Nullable(6, r.rotation));
  }
  // The secret's number must be a single digit: '\x0' || 4 makes the one byte 04, while 10 would
  // leave an odd count of hex digits, which PostgreSQL rejects. The placeholders take, in order,
  // the folder id (kind 7), the recipient's user id and the VALUES list.
  return fmt::format(R"(SELECT v.id, 1 AS version, 'shared' AS type, 'KEY_' || v.n AS key,
      ('\x0' || v.n)::bytea AS "encryptedValue", NULL::bytea AS "encryptedComment",
      NULL::bool AS "skipMultilineEncoding", NULL::jsonb AS metadata, NULL::uuid AS "userId",
      '{}'::uuid AS "folderId", timestamptz '2024-05-06 07:08:09.123+00' AS "createdAt",
      timestamptz '2024-05-06 07:08:09.123+00' AS "updatedAt",
      v.tag AS tag_id, 'tag-' || right(v.tag::text, 2) AS tag_slug, NULL::text AS tag_color,
      v.meta AS meta_id, 'meta-' || right(v.meta::text, 2) AS meta_key, 'value' AS meta_value,
      NULL::bytea AS meta_encrypted_value, v.rotation AS "rotationId",
      NULL::text AS reminder_note, NULL::int AS reminder_repeat_days,
      v.recipient AS recipient_id,
      CASE WHEN v.recipient IS NULL THEN NULL ELSE '{}'::uuid END AS recipient_user_id,
      'user' AS recipient_username, 'user@example.com' AS recipient_email
    FROM (VALUES {}) AS v (ord, n, id, tag, meta, recipient, rotation) WHERE v.n > 0 ORDER BY v.ord)",
                     IdText(7, 1), IdText(5, 1), values);
}

// The number of an id made by Id().
int Number(const uuid::UUID& id) { return std::stoi(id.String().substr(24)); }

// Keeps secrets and entries in the order the fold gave them, without sorting, so that a comparison
// checks order as well as content.
std::vector<Folded> Summary(const std::vector<Secret>& secrets) {
  std::vector<Folded> out;
  for (const Secret& s : secrets) {
    Folded& f = out.emplace_back();
    f.secret = Number(s.ID);
    for (const auto& t : s.Tags) f.tags.push_back(Number(t.ID));
    for (const auto& m : s.SecretMetadata) f.metas.push_back(Number(m.ID));
    for (const auto& r : s.SecretReminderRecipients) f.recipients.push_back(Number(r.ID));
    for (const auto& m : s.RotationMapping) f.rotations.push_back(Number(m.RotationID));
  }
  return out;
}

class ScanSecretRowsTest : public smtest::FixtureTest {
 protected:
  errutil::Result<std::vector<Secret>> Scan(const std::vector<JoinedRow>& rows, bool binary) {
    pg::Args args;
    if (binary) args.WithBinaryResults();
    auto result = db_->Replica().Query(ctx_, RowsQuery(rows), args);
    if (!result) return errutil::Fail(result.error());
    return ScanSecretRows(*result);
  }
  const context::Context ctx_ = context::Context::Background();
};

TEST_F(ScanSecretRowsTest, JoinedRowsFoldIntoOneSecretEach) {
  struct Case {
    std::string name;
    std::vector<JoinedRow> rows;
    std::vector<Folded> want;
  };
  // In the second case secret 2 owns the first, third and fifth rows. The fifth brings tag 2 and
  // rotation 8 as new and recipient 1 again, so it ends with tags 1, 2, recipients 1, 2 and
  // rotations 9, 8. Tags 7, 5 in the first case show that first appearance decides, not the value
  // of the id.
  const Case cases[] = {
      {"two tags by three metadata entries, in the query's order",
       {{1, 7, 1}, {1, 5, 1}, {1, 7, 2}, {1, 5, 2}, {1, 7, 3}, {1, 5, 3}},
       {{1, {7, 5}, {1, 2, 3}, {}, {}}}},
      {"secrets in the order of their first row, whose rows interleave",
       {{2, 1, 0, 1, 9}, {1}, {2, 1, 0, 2, 9}, {3}, {2, 2, 0, 1, 8}},
       {{2, {1, 2}, {}, {1, 2}, {9, 8}}, {1, {}, {}, {}, {}}, {3, {}, {}, {}, {}}}},
      {"a row of another secret between two of one",
       {{1, 1, 1}, {2, 1, 2}, {1, 2, 1}, {2, 1, 3}, {1, 1, 4}},
       {{1, {1, 2}, {1, 4}, {}, {}}, {2, {1}, {2, 3}, {}, {}}}},
      {"no rows", {}, {}},
  };
  for (const Case& c : cases) {
    // An id is 36 characters as text and 16 bytes in binary; repeats must be recognised in both
    // forms.
    for (bool binary : {false, true}) {
      auto secrets = Scan(c.rows, binary);
      ASSERT_TRUE(secrets.has_value()) << c.name << ": " << secrets.error().Text();
      EXPECT_EQ(Summary(*secrets), c.want) << c.name << (binary ? " (binary)" : " (text)");
    }
  }
}

TEST_F(ScanSecretRowsTest, ASecretsOwnFieldsAndEntriesAreRead) {
  for (bool binary : {false, true}) {
    // Both rows are secret 4 with tag 3, recipient 1 and rotation 5; only the metadata differs, 2
    // and then 6. One tag and one recipient must remain, and entry 6 must be at index 1 of the
    // metadata.
    auto secrets = Scan({{4, 3, 2, 1, 5}, {4, 3, 6, 1, 5}}, binary);
    ASSERT_TRUE(secrets.has_value()) << secrets.error().Text();
    ASSERT_EQ(secrets->size(), 1u);
    const Secret& s = secrets->front();
    EXPECT_EQ(s.ID, Id(1, 4));
    EXPECT_EQ(s.Key, "KEY_4");
    EXPECT_EQ(s.Version, 1);
    EXPECT_EQ(s.EncryptedValue, pg::Bytes{0x04});
    EXPECT_FALSE(s.EncryptedComment.has_value());
    EXPECT_EQ(s.FolderID, Id(7, 1));
    using namespace std::chrono;
    EXPECT_EQ(s.CreatedAt, sys_days(2024y / May / 6) + 7h + 8min + 9s + 123ms);
    ASSERT_EQ(s.Tags.size(), 1u);
    EXPECT_EQ(s.Tags[0].Slug, "tag-03");
    EXPECT_EQ(s.Tags[0].Color, std::nullopt);
    ASSERT_EQ(s.SecretMetadata.size(), 2u);
    EXPECT_EQ(s.SecretMetadata[1].Key, "meta-06");
    EXPECT_EQ(s.SecretMetadata[1].Value, "value");
    ASSERT_EQ(s.SecretReminderRecipients.size(), 1u);
    EXPECT_EQ(s.SecretReminderRecipients[0].User.ID, Id(5, 1));
    EXPECT_EQ(s.SecretReminderRecipients[0].User.Email, "user@example.com");
    EXPECT_EQ(s.GetRotationID(), Id(6, 5));
  }
}

TEST_F(ScanSecretRowsTest, ARowWithoutAnIdFails) {
  // Either failure needs a row, as an empty result gives an empty list before any column is looked
  // up. Here the column exists but holds NULL.
  auto rows = db_->Replica().Query(ctx_, "SELECT NULL::uuid AS id", pg::Args{});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  EXPECT_FALSE(ScanSecretRows(*rows).has_value());
  // Without an id column the scan stops before it folds any row, with a message of its own.
  auto no_id = db_->Replica().Query(ctx_, "SELECT 1 AS version", pg::Args{});
  ASSERT_TRUE(no_id.has_value()) << no_id.error().Text();
  auto scanned = ScanSecretRows(*no_id);
  ASSERT_FALSE(scanned.has_value());
  EXPECT_EQ(scanned.error().Text(), "no column \"id\" in result");
}

}  // namespace
}  // namespace kolvarine::secret
