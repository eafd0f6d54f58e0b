/*
 * Exercises RewriteNamed and Param on values in memory, with no database server. The first test
 * runs a table of SQL texts against one shared argument list and compares the rewritten text and
 * the number of bound values. The tests after it pin down value order, whole-name matching and the
 * error for a name without a value. The last one checks the text, type id and binary flag a Param
 * carries.
 */
#include "internal/database/pg/params.h"

#include <gtest/gtest.h>

namespace kolvarine::pg {
namespace {

TEST(RewriteNamedTest, RewritesParametersAndLeavesTheRestAlone) {
  struct Case {
    std::string sql;
    std::string want;
    size_t params;
  };
  // In "a<@tags" the "@" belongs to the operator "<@", so nothing is bound; "tags <@ @tags" has a
  // second "@" that starts a name.
  const Case cases[] = {
      {"SELECT * FROM t WHERE id = @id AND org = @org",
       "SELECT * FROM t WHERE id = $1 AND org = $2", 2},
      {"SELECT @id, @id, @org", "SELECT $1, $1, $2", 2},
      {"SELECT '@id', \"@id\" FROM t WHERE a = @id", "SELECT '@id', \"@id\" FROM t WHERE a = $1",
       1},
      {"SELECT 'it''s @id', E'a\\'@id' , @id", "SELECT 'it''s @id', E'a\\'@id' , $1", 1},
      {"SELECT $$ @id $$, $tag$ @id $tag$, @id", "SELECT $$ @id $$, $tag$ @id $tag$, $1", 1},
      {"SELECT 1 -- @id\n, @id", "SELECT 1 -- @id\n, $1", 1},
      {"SELECT /* @id /* nested @id */ @id */ @id", "SELECT /* @id /* nested @id */ @id */ $1", 1},
      {"SELECT tags @> @tags, tags <@ @tags, v::text, x @@ q",
       "SELECT tags @> $1, tags <@ $1, v::text, x @@ q", 1},
      {"SELECT \"orgId\" FROM t WHERE \"orgId\" = @orgId",
       "SELECT \"orgId\" FROM t WHERE \"orgId\" = $1", 1},
      {"SELECT a<@tags", "SELECT a<@tags", 0},
      {"SELECT * FROM t WHERE id=@id AND (@org,@id)", "SELECT * FROM t WHERE id=$1 AND ($2,$1)", 2},
      {"SELECT @id::text, @org::uuid[]", "SELECT $1::text, $2::uuid[]", 2},
      {"SELECT U&'d\\0061t@id', b'@id', x'@id'", "SELECT U&'d\\0061t@id', b'@id', x'@id'", 0},
      {"SELECT \"a\"\"@id\" FROM t", "SELECT \"a\"\"@id\" FROM t", 0},
      {"SELECT $fn$ it's @id $fn$ || $$a$$ || @id", "SELECT $fn$ it's @id $fn$ || $$a$$ || $1", 1},
      {"SELECT @ 5, @_x", "SELECT @ 5, $1", 1},
      {"SELECT $1", "SELECT $1", 0},
      {"SELECT 'unterminated @id", "SELECT 'unterminated @id", 0},
  };
  // Holds more names than any single case uses, so the count check below also shows that unused
  // arguments stay out.
  std::vector<std::pair<std::string, Param>> args = {
      {"id", 1}, {"org", "o"}, {"tags", "{a}"}, {"orgId", "x"}, {"_x", 0}};
  for (const Case& c : cases) {
    auto bound = RewriteNamed(c.sql, args);
    // Must stop the test on failure, because a failed result has no value for the next lines to
    // read.
    ASSERT_TRUE(bound.has_value()) << c.sql << ": " << bound.error().Text();
    EXPECT_EQ(bound->sql, c.want) << c.sql;
    EXPECT_EQ(bound->params.size(), c.params) << c.sql;
  }
}

TEST(RewriteNamedTest, ValuesFollowFirstUse) {
  // B becomes $1 because @b comes first in the text, although a heads the argument list; the
  // second @b reuses $1, leaving two values.
  auto bound = RewriteNamed("SELECT @b, @a, @b", {{"a", "A"}, {"b", "B"}});
  ASSERT_TRUE(bound.has_value());
  ASSERT_EQ(bound->params.size(), 2u);
  EXPECT_EQ(bound->params[0].value(), "B");
  EXPECT_EQ(bound->params[1].value(), "A");
}

TEST(RewriteNamedTest, ANameIsItsWholeSpellingAndOnlyNamedArgumentsAreSent) {
  // metaKey1 is a prefix of two other names and is listed first, so replacing argument by argument
  // would turn @metaKey10 into a marker followed by "0".
  auto bound = RewriteNamed(
      "SELECT @metaKey10, @metaKey1, @metaKey10, @metaKey1x",
      {{"metaKey1", "one"}, {"metaKey10", "ten"}, {"metaKey1x", "x"}, {"unused", "u"}});
  ASSERT_TRUE(bound.has_value()) << bound.error().Text();
  EXPECT_EQ(bound->sql, "SELECT $1, $2, $1, $3");
  ASSERT_EQ(bound->params.size(), 3u);
  EXPECT_EQ(bound->params[0].value(), "ten");
  EXPECT_EQ(bound->params[1].value(), "one");
  EXPECT_EQ(bound->params[2].value(), "x");
}

TEST(RewriteNamedTest, MissingArgumentIsAnError) {
  auto bound = RewriteNamed("SELECT @id, @name", {{"id", 1}});
  ASSERT_FALSE(bound.has_value());
  EXPECT_EQ(bound.error().Text(), "missing argument for parameter @name");
}

TEST(ParamTest, TextForms) {
  EXPECT_TRUE(Param(nullptr).is_null());
  EXPECT_TRUE(Param(std::optional<int>()).is_null());
  EXPECT_EQ(Param(std::optional<int>(7)).value(), "7");
  EXPECT_EQ(Param(true).value(), "t");
  EXPECT_EQ(Param(int64_t{-5010229573455851542}).value(), "-5010229573455851542");
  EXPECT_EQ(Param(1.5).value(), "1.5");
  EXPECT_EQ(Param(std::vector<std::string>{"a", "b\"c", "d\\"}).value(), R"({"a","b\"c","d\\"})");
  EXPECT_EQ(Param(std::vector<std::string>{}).type_oid(), kTextArrayOid);
  const std::vector<uuid::UUID> ids = {*uuid::UUID::Parse("00000000-0000-0000-0000-00000000000A"),
                                       uuid::UUID()};
  EXPECT_EQ(Param(ids).value(),
            "{00000000-0000-0000-0000-00000000000a,00000000-0000-0000-0000-000000000000}");
  EXPECT_EQ(Param(ids).type_oid(), kUUIDArrayOid);
  EXPECT_EQ(Param("text").type_oid(), 0u);
  Param bytes(Bytes{0, 1, 2});
  EXPECT_TRUE(bytes.is_binary());
  // The length is given because the first byte is zero; built from the literal alone, the expected
  // string would be empty.
  EXPECT_EQ(bytes.value(), std::string("\0\1\2", 3));
}

}  // namespace
}  // namespace kolvarine::pg
