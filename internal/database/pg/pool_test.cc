/*
 * Runs the pool, its transactions and its pipelines against a live PostgreSQL database and checks
 * what comes back: values, error texts, row counts and connection counts. The fixture gives a test
 * a table named items and a pool, and a test that depends on the number of connections makes a
 * small pool of its own. A query on the pool acquires a connection, runs on it and gives it back,
 * so state that belongs to one session is tested on a handle held from Acquire. The queueing tests
 * hold the single connection, wait until the other threads are counted in Waiting, and only then
 * release, cancel or close, which fixes the order of events without guessing at timing.
 */
#include "internal/database/pg/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/database/pg/pgtest/fixture.h"

namespace kolvarine::pg {
namespace {

using context::Context;

// Fixture with a fresh items table and a pool on the test's database. The table is created without
// IF NOT EXISTS, and tests count its rows exactly, so a database left over from another test would
// break them.
class PoolTest : public pgtest::DatabaseTest {
 protected:
  void SetUp() override {
    pgtest::DatabaseTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function, so this one has
    // to stop by itself when there is no database.
    if (db_ == nullptr) return;
    // "orgId" is quoted here and in the queries because PostgreSQL folds unquoted identifiers to
    // lower case, and orgid would be another column.
    ASSERT_TRUE(db_->Exec(R"sql(
      CREATE TABLE items (
        id uuid PRIMARY KEY DEFAULT gen_random_uuid(),
        "orgId" text NOT NULL,
        name text NOT NULL,
        tags text[],
        blob bytea,
        n bigint
      );)sql"));
    pool_ = db_->NewPool();
  }

  // Carries no deadline, so tests that need one derive a context from it.
  Context ctx_ = Context::Background();
  std::unique_ptr<Pool> pool_;
};

TEST_F(PoolTest, NamedParametersRoundTripEveryType) {
  // Holds a zero byte and two bytes that never occur in UTF-8, so the value survives only if it
  // travels as bytes and not as text.
  const Bytes blob = {0, 1, 0xfe, 0xff};
  // The values are awkward on purpose: quotes and a space inside array elements, both kinds of
  // quotes in the name, and an integer past 2^53 that would lose its last digits if it passed
  // through a double.
  auto inserted = pool_->Exec(ctx_,
                              R"(INSERT INTO items ("orgId", name, tags, blob, n)
                     VALUES (@orgId, @name, @tags, @blob, @n))",
                              {{"orgId", "org-1"},
                               {"name", "it's <a> \"b\""},
                               {"tags", std::vector<std::string>{"x", "y z", "q\"uote"}},
                               {"blob", blob},
                               {"n", int64_t{-5010229573455851542}}});
  ASSERT_TRUE(inserted.has_value()) << inserted.error().Text();
  EXPECT_EQ(*inserted, 1);

  // The operator @> asks whether tags contains every element of @want. The stored array has "y z"
  // among its three elements, so the row matches only if that element was kept whole, space
  // included.
  auto row = pool_->QueryRow(ctx_,
                             R"(SELECT id, "orgId", name, tags, blob, n, NULL::text AS missing
                                FROM items WHERE "orgId" = @orgId AND tags @> @want)",
                             {{"orgId", "org-1"}, {"want", std::vector<std::string>{"y z"}}});
  ASSERT_TRUE(row.has_value()) << row.error().Text();
  std::string org, name;
  std::vector<std::string> tags;
  Bytes got_blob;
  int64_t n = 0;
  uuid::UUID id;
  // Starts with a value, so that finding it empty afterwards proves the read cleared it for the
  // NULL.
  std::optional<std::string> missing = "set";
  RowReader r(*row);
  r.Read("id", id).Read("orgId", org).Read("name", name).Read("tags", tags);
  r.Read("blob", got_blob).Read("n", n).Read("missing", missing);
  // The chained reads are checked once here, through the status the reader keeps.
  ASSERT_TRUE(r.status()) << r.status().error().Text();
  EXPECT_EQ(org, "org-1");
  EXPECT_EQ(name, "it's <a> \"b\"");
  EXPECT_EQ(tags, (std::vector<std::string>{"x", "y z", "q\"uote"}));
  EXPECT_EQ(got_blob, blob);
  EXPECT_EQ(n, -5010229573455851542);
  EXPECT_FALSE(missing.has_value());

  // A plain string has no way to show a NULL, so the scan has to fail and name the column, where
  // the optional above simply became empty.
  std::string into;
  auto null_scan = row->Scan("missing", into);
  ASSERT_FALSE(null_scan.has_value());
  EXPECT_EQ(null_scan.error().Text(), "column \"missing\" is NULL");
}

// Arrays carry their type: a uuid[] compares with uuid columns and a text[] with
// text, even where the server could not infer the type on its own.
TEST_F(PoolTest, ArraysTravelWithTheirType) {
  const uuid::UUID a = *uuid::UUID::Parse("00000000-0000-0000-0000-00000000000a");
  const uuid::UUID b = *uuid::UUID::Parse("00000000-0000-0000-0000-00000000000b");
  ASSERT_TRUE(pool_->Exec(ctx_, R"(INSERT INTO items (id, "orgId", name) VALUES
                                   ('00000000-0000-0000-0000-00000000000a', 'o', 'first'),
                                   ('00000000-0000-0000-0000-00000000000b', 'o', 'second'))"));
  // pg_typeof accepts an argument of any type, so the statement gives the server no hint: the
  // answers can only come from the types sent with the parameters.
  auto types = pool_->QueryRow(
      ctx_, "SELECT pg_typeof(@ids)::text AS u, pg_typeof(@names)::text AS t",
      {{"ids", std::vector<uuid::UUID>{a}}, {"names", std::vector<std::string>{"x"}}});
  ASSERT_TRUE(types.has_value()) << types.error().Text();
  EXPECT_EQ(types->Get<std::string>("u").value(), "uuid[]");
  EXPECT_EQ(types->Get<std::string>("t").value(), "text[]");

  // "third" matches no row and must do no harm. The names are passed out of order, and ORDER BY
  // makes the result first, second.
  auto rows = pool_->Query(ctx_,
                           "SELECT name FROM items WHERE id = ANY(@ids) AND name = ANY(@names) "
                           "ORDER BY name",
                           {{"ids", std::vector<uuid::UUID>{a, b}},
                            {"names", std::vector<std::string>{"second", "first", "third"}}});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Text("name"), "first");
  EXPECT_EQ((*rows)[1].Text("name"), "second");

  // The same statement with an empty list finds nothing.
  auto none = pool_->Query(
      ctx_,
      "SELECT name FROM items WHERE id = ANY(@ids) AND name = ANY(@names) "
      "ORDER BY name",
      {{"ids", std::vector<uuid::UUID>{}}, {"names", std::vector<std::string>{"first"}}});
  // Comparing with ANY of an empty array is false for every row, so this is a success with no
  // rows, although a row named "first" exists.
  ASSERT_TRUE(none.has_value()) << none.error().Text();
  EXPECT_TRUE(none->empty());
}

// Twelve names that share prefixes, each used twice: every one binds its own value at
// one position, and an argument the text does not name is not sent.
TEST_F(PoolTest, NamesBindByTheirWholeSpelling) {
  // With twelve names, metaKey1 is a prefix of metaKey10 and metaKey11. Matching by prefix would
  // bind v1 in their place and leave a stray digit in the statement.
  std::string sql = "SELECT ";
  Args args;
  for (int i = 0; i < 12; ++i) {
    if (i > 0) sql += " || ',' || ";
    sql += "@metaKey" + std::to_string(i) + "::text || @metaKey" + std::to_string(i) + "::text";
    args.Set("metaKey" + std::to_string(i), "v" + std::to_string(i));
  }
  sql += " AS joined";
  // Has no counterpart in the statement, and the query must succeed all the same.
  args.Set("unused", std::vector<uuid::UUID>{});
  auto row = pool_->QueryRow(ctx_, sql, args);
  ASSERT_TRUE(row.has_value()) << row.error().Text();
  EXPECT_EQ(row->Get<std::string>("joined").value(),
            "v0v0,v1v1,v2v2,v3v3,v4v4,v5v5,v6v6,v7v7,v8v8,v9v9,v10v10,v11v11");
}

TEST_F(PoolTest, TimestampsReadInAnyTimeZone) {
  using namespace std::chrono;
  // The instant in UTC, down to the microsecond. The server prints it with the offset of the
  // session's zone, and reading it back has to undo that offset.
  const Timestamp want = sys_days(2026y / December / 31) + 22h + 59min + 58s + 123456us;
  // The zones cover different offset shapes: half hours on both sides of UTC, and Abidjan, which
  // in 1900 kept local time 16 minutes 8 seconds behind UTC. That offset has seconds, and its
  // minus sign stands before a zero hour.
  for (const char* zone : {"UTC", "Asia/Kolkata", "America/St_Johns", "Africa/Abidjan"}) {
    auto conn = pool_->Acquire(ctx_);
    ASSERT_TRUE(conn.has_value()) << conn.error().Text();
    // The time zone belongs to the session, so the SET and the query below must run on the same
    // held connection; two calls on the pool could land on different ones.
    ASSERT_TRUE(conn->Exec(ctx_, std::string("SET TIME ZONE '") + zone + "'"));
    auto row = conn->QueryRow(ctx_, R"(SELECT '2026-12-31 22:59:58.123456+00'::timestamptz AS t,
        '1900-01-01 00:00:00+00'::timestamptz AS old, 'infinity'::timestamptz AS inf,
        '0044-03-15 12:00:00 BC'::timestamp AS bc, '2026-12-31 22:59:58'::timestamp AS plain)");
    ASSERT_TRUE(row.has_value()) << row.error().Text();
    EXPECT_EQ(row->Get<Timestamp>("t").value(), want) << zone << " " << *row->Text("t");
    EXPECT_EQ(row->Get<Timestamp>("old").value(), Timestamp(sys_days(1900y / January / 1)))
        << zone << " " << *row->Text("old");
    // Infinity has no finite time point and is mapped to the largest one.
    EXPECT_EQ(row->Get<Timestamp>("inf").value(), Timestamp::max());
    // The chrono calendar has a year 0, which is 1 BC, so 44 BC is year 1 - 44 = -43.
    EXPECT_EQ(row->Get<Timestamp>("bc").value(), Timestamp(sys_days(year(-43) / March / 15) + 12h));
    // The plain timestamp has no zone and is read as UTC whatever the session's zone. Its literal
    // has no fraction, hence the subtraction.
    EXPECT_EQ(row->Get<Timestamp>("plain").value(), want - 123456us);
  }
  auto text = pool_->QueryRow(ctx_, "SELECT 'not a time'::text AS t");
  ASSERT_TRUE(text.has_value());
  // Text that is no timestamp gives an error and not some default time.
  EXPECT_FALSE(text->Get<Timestamp>("t").has_value());
}

// Every value a binary result holds decodes as the text result's does, column by
// column; a value the text form could not read fails in binary too.
TEST_F(PoolTest, BinaryResultsReadTheSameValues) {
  // The columns sit at the edges of their types: the lowest int and smallint, whose sign must
  // survive widening, times before 2000 and before year 1, both infinities, an empty bytea beside
  // a NULL one, and uuid, boolean and bytes held in text columns.
  const std::string sql = R"(SELECT
      '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'::uuid AS id, '00000000-0000-0000-0000-000000000001' AS id_text,
      '-2147483648'::int AS i4, '-32768'::smallint AS i2, '-9000000000000000000'::bigint AS i8,
      7::bigint AS small8, 1.5::float8 AS f8, '-0.25'::float4 AS f4, 3::int AS three,
      true AS yes, false AS no, 't'::text AS yes_text,
      'varchar ü'::varchar(20) AS vc, 'pad'::char(5) AS bp, 'a_name'::name AS nm,
      '{"a": [1, "x"]}'::jsonb AS jb, '{"b":2}'::json AS js,
      '\x00ff10'::bytea AS blob, ''::bytea AS empty_blob, '\xfe'::text AS blob_text,
      '2026-12-31 22:59:58.123456+00'::timestamptz AS t, '1900-01-01 00:00:00+00'::timestamptz AS old,
      'infinity'::timestamptz AS inf, '-infinity'::timestamptz AS neg_inf,
      '0044-03-15 12:00:00 BC'::timestamp AS bc, '2026-12-31 22:59:58.5'::timestamp AS plain,
      '1999-12-31 23:59:59.999999+00'::timestamptz AS before_2000,
      NULL::uuid AS null_id, NULL::bytea AS null_blob,
      '294276-12-31 00:00:00+00'::timestamptz AS far, 3000000000::bigint AS big,
      1.5::numeric AS num, '{x,y}'::text[] AS arr)";
  // Some fields start with the opposite of what the row holds: no is true, and the two optionals
  // are filled. A read that silently did nothing would then show. Comparing doubles for equality
  // is fine here, as 1.5 and -0.25 are exact in binary.
  struct Values {
    uuid::UUID id, id_text;
    int32_t i4 = 0, i2 = 0, three = 0;
    int64_t i8 = 0, small8 = 0;
    double f8 = 0, f4 = 0;
    bool yes = false, no = true, yes_text = false;
    std::string vc, bp, nm, jb, js;
    Bytes blob, empty_blob, blob_text;
    Timestamp t, old, inf, neg_inf, bc, plain, before_2000;
    std::optional<uuid::UUID> null_id = uuid::UUID();
    std::optional<Bytes> null_blob = Bytes{1};
    bool operator==(const Values&) const = default;
  };
  // Reads the row once in the form the arguments ask for. It returns a value, and the ASSERT
  // macros need a void function, so it uses EXPECT and leaves by hand when there is no row.
  auto read = [&](Args args) -> Values {
    auto row = pool_->QueryRow(ctx_, sql, args);
    EXPECT_TRUE(row.has_value()) << row.error().Text();
    if (!row) return {};
    // Guards the comparison below: if both calls came back in the same form, equal values would
    // prove nothing.
    EXPECT_EQ(row->IsBinary(), args.binary_results());
    Values v;
    RowReader r(*row);
    r.Read("id", v.id).Read("id_text", v.id_text).Read("i4", v.i4).Read("i2", v.i2);
    r.Read("three", v.three).Read("i8", v.i8).Read("small8", v.small8).Read("f8", v.f8);
    r.Read("f4", v.f4).Read("yes", v.yes).Read("no", v.no).Read("yes_text", v.yes_text);
    r.Read("vc", v.vc).Read("bp", v.bp).Read("nm", v.nm).Read("jb", v.jb).Read("js", v.js);
    r.Read("blob", v.blob).Read("empty_blob", v.empty_blob).Read("blob_text", v.blob_text);
    r.Read("t", v.t).Read("old", v.old).Read("inf", v.inf).Read("neg_inf", v.neg_inf);
    r.Read("bc", v.bc).Read("plain", v.plain).Read("before_2000", v.before_2000);
    r.Read("null_id", v.null_id).Read("null_blob", v.null_blob);
    EXPECT_TRUE(r.status()) << r.status().error().Text();
    // Beyond what either form reads: a year past 32767, a bigint into int32, and
    // binary forms of types not decoded in binary (numeric, arrays).
    int32_t i = 0;
    Timestamp far;
    EXPECT_FALSE(row->Scan("far", far).has_value());
    EXPECT_FALSE(row->Scan("big", i).has_value());
    // These checks hold for the binary form alone, so the text run skips them.
    if (args.binary_results()) {
      double d = 0;
      std::vector<std::string> arr;
      EXPECT_FALSE(row->Scan("num", d).has_value());
      EXPECT_FALSE(row->Scan("arr", arr).has_value());
      // A text column holding a uuid still reads as one; a uuid never as text.
      std::string s;
      // In binary form a uuid is sixteen raw bytes, not its printed characters, so reading it into
      // a string must be an error and not yield those bytes.
      auto as_text = row->Scan("id", s);
      EXPECT_FALSE(as_text.has_value());
      if (!as_text) {
        EXPECT_EQ(as_text.error().Text(),
                  "column \"id\": cannot read a text value from type 2950 in binary form");
      }
    }
    return v;
  };
  const Values text = read({});
  const Values binary = read(Args().WithBinaryResults());
  // One comparison covers every field of the struct. The constants after it catch the case where
  // both forms are wrong in the same way.
  EXPECT_EQ(text, binary);
  using namespace std::chrono;
  EXPECT_EQ(binary.id.String(), "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
  EXPECT_EQ(binary.i8, -9000000000000000000);
  EXPECT_EQ(binary.f4, -0.25);
  // char(5) pads its value with blanks, so the three letters come back with two spaces.
  EXPECT_EQ(binary.bp, "pad  ");
  EXPECT_EQ(binary.vc, "varchar ü");
  // The binary form of jsonb puts a version byte before the text, which must not show up in the
  // value.
  EXPECT_EQ(binary.jb, R"({"a": [1, "x"]})");
  EXPECT_EQ(binary.blob, (Bytes{0, 0xff, 0x10}));
  // The column is text made of the four characters \xfe. Read into bytes, it is decoded as bytea's
  // hex notation into a single byte, in both forms.
  EXPECT_EQ(binary.blob_text, (Bytes{0xfe}));
  EXPECT_EQ(binary.t, sys_days(2026y / December / 31) + 22h + 59min + 58s + 123456us);
  // PostgreSQL's binary timestamps count microseconds from the start of 2000, so this value is -1
  // on the wire and tests the sign next to the epoch.
  EXPECT_EQ(binary.before_2000, sys_days(2000y / January / 1) - 1us);
  EXPECT_EQ(binary.bc, Timestamp(sys_days(year(-43) / March / 15) + 12h));
  EXPECT_EQ(binary.inf, Timestamp::max());
  EXPECT_EQ(binary.neg_inf, Timestamp::min());
  EXPECT_FALSE(binary.null_id.has_value());
  EXPECT_FALSE(binary.null_blob.has_value());

  // Pipelined statements ask for their own form each.
  auto answers = pool_->Pipeline(
      ctx_,
      std::vector<Statement>{{"SELECT @v::uuid AS v", Args{{"v", binary.id}}},
                             {"SELECT @v::uuid AS v", Args{{"v", binary.id}}.WithBinaryResults()}});
  ASSERT_TRUE(answers.has_value()) << answers.error().Text();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE((*answers)[i].has_value()) << (*answers)[i].error().Text();
    const Row row = (*(*answers)[i])[0];
    // Only the second statement asked for binary, so the form is chosen for each statement and not
    // for the whole pipeline.
    EXPECT_EQ(row.IsBinary(), i == 1);
    EXPECT_EQ(row.Get<uuid::UUID>("v").value(), binary.id);
  }
}

TEST_F(PoolTest, ValuesNeverChangeTheStatement) {
  // If this were pasted into the SQL it would end the literal and add a statement that drops the
  // table. The SELECT below finding its row shows the table is still there.
  const std::string hostile = "x'); DROP TABLE items; --";
  // The name bound to @n is itself the text "@n". It must be stored as it is and not be taken for
  // a parameter again.
  ASSERT_TRUE(pool_->Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES (@o, @n))",
                          {{"o", hostile}, {"n", "@n"}}));
  auto rows = pool_->Query(ctx_, R"(SELECT name FROM items WHERE "orgId" = @o)", {{"o", hostile}});
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Text("name"), "@n");
}

TEST_F(PoolTest, TextWithANulByteIsRefusedNotCut) {
  ASSERT_TRUE(pool_->Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'admin'))"));
  // libpq reads text values up to their first NUL; "admin\0x" must not find "admin".
  const std::string with_nul("admin\0x", 7);
  auto row = pool_->QueryRow(ctx_, "SELECT name FROM items WHERE name = @n", {{"n", with_nul}});
  ASSERT_FALSE(row.has_value());
  // Tells a refused parameter from a query that ran and found nothing, since a caller may treat
  // the latter as an ordinary answer.
  EXPECT_FALSE(IsNoRows(row.error()));
  EXPECT_EQ(row.error().Text(), "parameter $1: text contains a NUL byte");

  // Bytes may hold any value.
  ASSERT_TRUE(pool_->Exec(ctx_, R"(UPDATE items SET blob = @b)", {{"b", Bytes{'a', 0, 'b'}}}));
}

TEST_F(PoolTest, QueryRowWithoutRowsAndServerErrors) {
  auto none = pool_->QueryRow(ctx_, "SELECT 1 FROM items WHERE name = @n", {{"n", "nobody"}});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNoRows(none.error()));

  auto missing = pool_->Query(ctx_, "SELECT @a::int", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Text(), "missing argument for parameter @a");

  ASSERT_TRUE(pool_->Exec(ctx_, R"(INSERT INTO items (id, "orgId", name) VALUES
                                   ('00000000-0000-0000-0000-000000000001', 'o', 'a'))"));
  auto dup = pool_->Exec(ctx_, R"(INSERT INTO items (id, "orgId", name) VALUES
                                  ('00000000-0000-0000-0000-000000000001', 'o', 'a'))");
  ASSERT_FALSE(dup.has_value());
  // SQLSTATE 23505 is a unique violation, here from inserting the same primary key twice. Callers
  // can branch on the code, while the text is for people.
  EXPECT_EQ(ErrorCode(dup.error()), "23505");
  EXPECT_NE(dup.error().Text().find("duplicate key"), std::string::npos) << dup.error().Text();
}

TEST_F(PoolTest, StatementsArePreparedOncePerConnection) {
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  // The value changes on each pass and the text stays the same, so the statement prepared on the
  // first pass serves all three.
  for (int i = 0; i < 3; ++i) {
    auto row = conn->QueryRow(ctx_, "SELECT @v::int + 1 AS v", {{"v", i}});
    ASSERT_TRUE(row.has_value()) << row.error().Text();
    EXPECT_EQ(row->Get<int32_t>("v").value(), i + 1);
  }
  EXPECT_EQ(conn->conn().CachedStatements(), 1u);
  auto prepared = conn->QueryRow(ctx_, "SELECT count(*) AS n FROM pg_prepared_statements");
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Text();
  // The two are the statement from the loop and this counting query, which is itself prepared
  // before it runs.
  EXPECT_EQ(prepared->Get<int64_t>("n").value(), 2);
}

TEST_F(PoolTest, PipelineAnswersEachStatementOnItsOwn) {
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  // The batch mixes both ways to fail: the second statement fails on the server while it runs, and
  // the third lacks its argument. The insert and the count after them show whether later
  // statements still take effect.
  const std::vector<Statement> batch = {
      {"SELECT @v::int + 1 AS v", {{"v", 1}}},
      {"SELECT 1 / @zero::int AS v", {{"zero", 0}}},
      {"SELECT @missing::int AS v", {}},
      {R"(INSERT INTO items ("orgId", name) VALUES (@org, 'n') RETURNING name)", {{"org", "o"}}},
      {"SELECT count(*) AS v FROM items", {}},
  };
  // The first round prepares the statements and the second reuses them. The statement with the
  // missing argument is not prepared, so four of the five end up in the cache.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto answers = conn->conn().RunPipeline(ctx_, batch);
    ASSERT_TRUE(answers.has_value()) << answers.error().Text();
    ASSERT_EQ(answers->size(), batch.size());
    const auto& a = *answers;
    ASSERT_TRUE(a[0].has_value()) << a[0].error().Text();
    EXPECT_EQ((*a[0])[0].Get<int32_t>("v").value(), 2);
    ASSERT_FALSE(a[1].has_value());
    EXPECT_EQ(ErrorCode(a[1].error()), "22012");  // division by zero
    ASSERT_FALSE(a[2].has_value());
    EXPECT_EQ(a[2].error().Text(), "missing argument for parameter @missing");
    // The failures did not stop what came after them.
    ASSERT_TRUE(a[3].has_value()) << a[3].error().Text();
    ASSERT_TRUE(a[4].has_value()) << a[4].error().Text();
    // Each round inserts one row before counting, so the count is 1 and then 2. An insert that was
    // lost or run twice would change it.
    EXPECT_EQ((*a[4])[0].Get<int64_t>("v").value(), round + 1);
  }
  // Prepared once, reused in the second round; the failing one is prepared too.
  EXPECT_EQ(conn->conn().CachedStatements(), 4u);
  EXPECT_TRUE(conn->conn().Reusable());
  // The connection is back in its normal mode.
  auto row = conn->QueryRow(ctx_, "SELECT @v::int AS v", {{"v", 7}});
  ASSERT_TRUE(row.has_value()) << row.error().Text();
}

// A failure in the middle of a pipeline aborts the statements sent with it; each
// of the others still gets its own answer, and what they write stays written.
TEST_F(PoolTest, PipelineFailureInTheMiddleLeavesTheOthersTheirAnswers) {
  const std::vector<Statement> batch = {
      {R"(INSERT INTO items ("orgId", name) VALUES ('o', @name) RETURNING name)",
       {{"name", "before"}}},
      {"SELECT count(*) AS v FROM items", {}},
      {"SELECT 1 / @zero::int AS v", {{"zero", 0}}},
      {R"(INSERT INTO items ("orgId", name) VALUES ('o', @name) RETURNING name)",
       {{"name", "after"}}},
      {"SELECT count(*) AS v FROM items", {}},
  };
  auto answers = pool_->Pipeline(ctx_, batch);
  ASSERT_TRUE(answers.has_value()) << answers.error().Text();
  const auto& a = *answers;
  ASSERT_EQ(a.size(), batch.size());
  ASSERT_TRUE(a[0].has_value()) << a[0].error().Text();
  EXPECT_EQ((*a[0])[0].Get<std::string>("name").value(), "before");
  ASSERT_TRUE(a[1].has_value()) << a[1].error().Text();
  // The count sees the row inserted just before it in the same pipeline.
  EXPECT_EQ((*a[1])[0].Get<int64_t>("v").value(), 1);
  ASSERT_FALSE(a[2].has_value());
  EXPECT_EQ(ErrorCode(a[2].error()), "22012");  // division by zero
  ASSERT_TRUE(a[3].has_value()) << a[3].error().Text();
  EXPECT_EQ((*a[3])[0].Get<std::string>("name").value(), "after");
  ASSERT_TRUE(a[4].has_value()) << a[4].error().Text();
  EXPECT_EQ((*a[4])[0].Get<int64_t>("v").value(), 2);
  auto names = pool_->Query(ctx_, "SELECT name FROM items ORDER BY name");
  ASSERT_TRUE(names.has_value()) << names.error().Text();
  // Exactly two rows: the statements around the failure were each written once. The table has no
  // unique name, so an insert that was run again would appear here as a third row.
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ((*names)[0].Get<std::string>("name").value(), "after");
  EXPECT_EQ((*names)[1].Get<std::string>("name").value(), "before");

  // Without a failure the statements go out behind one sync point: they share one
  // transaction (one round trip, one commit).
  auto ids = pool_->Pipeline(ctx_, std::vector<Statement>{{"SELECT txid_current() AS v", {}},
                                                          {"SELECT txid_current() AS v", {}}});
  ASSERT_TRUE(ids.has_value()) << ids.error().Text();
  ASSERT_TRUE((*ids)[0].has_value() && (*ids)[1].has_value());
  // txid_current gives the number of the transaction it runs in, so two statements get the same
  // number only if they share one.
  EXPECT_EQ((*(*ids)[0])[0].Get<int64_t>("v").value(), (*(*ids)[1])[0].Get<int64_t>("v").value());
}

TEST_F(PoolTest, PipelineOfAFailedPrepareCachesNothing) {
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  auto answers = conn->conn().RunPipeline(
      ctx_, std::vector<Statement>{{"SELECT FROM nowhere WHERE x = @x", {{"x", 1}}},
                                   {"SELECT @x::int AS v", {{"x", 1}}}});
  ASSERT_TRUE(answers.has_value()) << answers.error().Text();
  ASSERT_FALSE((*answers)[0].has_value());
  EXPECT_EQ(ErrorCode((*answers)[0].error()), "42P01");  // undefined table
  EXPECT_TRUE((*answers)[1].has_value());
  // The first statement names a table that does not exist, so it fails while being prepared and
  // leaves no entry. Only the second one is counted.
  EXPECT_EQ(conn->conn().CachedStatements(), 1u);
}

TEST_F(PoolTest, PipelineEndsWithItsContext) {
  // With room for one connection, the query at the end succeeds only if the timed-out pipeline
  // gave its slot back.
  auto pool = db_->NewPool(1);
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(100));
  auto start = context::Clock::now();
  auto answers = pool->Pipeline(ctx, std::vector<Statement>{{"SELECT pg_sleep(30)", {}}});
  // When the context ends, the pipeline fails as a whole, not with an error for each statement.
  ASSERT_FALSE(answers.has_value());
  EXPECT_EQ(answers.error().Text(), "context deadline exceeded");
  EXPECT_LT(context::Clock::now() - start, std::chrono::seconds(5));
  // The connection was dropped; the pool opens a fresh one.
  EXPECT_TRUE(pool->QueryRow(ctx_, "SELECT 1 AS v").has_value());
}

TEST_F(PoolTest, TransactionsCommitOrRollBack) {
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.has_value()) << tx.error().Text();
    ASSERT_TRUE(tx->Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'kept'))"));
    ASSERT_TRUE(tx->Commit(ctx_));
    EXPECT_TRUE(tx->done());
    // Commit has already given the connection back, so the finished handle refuses the statement
    // and does not run it on a connection that may serve someone else.
    EXPECT_FALSE(tx->Exec(ctx_, "SELECT 1").has_value());
  }
  {
    auto tx = pool_->Begin(ctx_);
    ASSERT_TRUE(tx.has_value());
    // When tx goes out of scope, its destructor sends ROLLBACK before the connection returns to
    // the pool, so the insert is undone.
    ASSERT_TRUE(tx->Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'dropped'))"));
    // Destroyed without Commit.
  }
  auto failed = pool_->WithTx(ctx_, [&](Tx& tx) -> errutil::Status {
    KV_RETURN_IF_ERROR(tx.Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'f'))"));
    // The insert worked, and it is the callback's own error that makes WithTx roll back. That
    // error reaches the caller as it was, without a prefix.
    return errutil::Fail(errutil::Err("changed my mind"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "changed my mind");
  ASSERT_TRUE(pool_->WithTx(ctx_, [&](Tx& tx) -> errutil::Status {
    KV_RETURN_IF_ERROR(tx.Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'w'))"));
    return {};
  }));

  auto rows = pool_->Query(ctx_, "SELECT name FROM items ORDER BY name");
  ASSERT_TRUE(rows.has_value());
  std::vector<std::string> names;
  for (const Row& row : *rows) names.push_back(std::string(*row.Text("name")));
  // The rows "dropped" and "f" are missing because their transactions were rolled back.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "w"}));
  // Every connection came back outside a transaction.
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->conn().Reusable());
}

TEST_F(PoolTest, CommitOfAFailedTransactionFails) {
  auto tx = pool_->Begin(ctx_);
  ASSERT_TRUE(tx.has_value()) << tx.error().Text();
  ASSERT_TRUE(tx->Exec(ctx_, R"(INSERT INTO items ("orgId", name) VALUES ('o', 'lost'))"));
  // The division by zero puts the transaction in the failed state. Commit looks at that state
  // before it sends COMMIT, because the server answers COMMIT without an error even then.
  ASSERT_FALSE(tx->Exec(ctx_, "SELECT 1/0").has_value());
  // The server ends such a transaction with a rollback; that is no commit.
  auto committed = tx->Commit(ctx_);
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(committed.error().Text(), "commit: transaction was rolled back");
  // A failed Commit ends the transaction as well: the handle is spent and its connection has gone
  // back.
  EXPECT_TRUE(tx->done());

  auto rows = pool_->Query(ctx_, "SELECT name FROM items");
  ASSERT_TRUE(rows.has_value()) << rows.error().Text();
  EXPECT_EQ(rows->size(), 0u);
  auto conn = pool_->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->conn().Reusable());
}

TEST_F(PoolTest, DeadlineCancelsTheServerSideQuery) {
  auto pool = db_->NewPool(1);
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(100));
  auto start = context::Clock::now();
  auto slow = pool->Exec(ctx, "SELECT pg_sleep(30)");
  // Taken before the checks, so it measures the statement alone. The limit of five seconds lies
  // far above the 100 ms deadline and far below the 30 s sleep.
  auto took = context::Clock::now() - start;
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error().Text(), "context deadline exceeded");
  EXPECT_LT(took, std::chrono::seconds(5));

  // The one connection is free again and the server runs no sleeping query on this
  // test's database (other tests' run on databases of their own).
  auto row = pool->QueryRow(
      ctx_,
      "SELECT count(*) AS n FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(30)' "
      "AND state = 'active' AND datname = current_database()");
  ASSERT_TRUE(row.has_value()) << row.error().Text();
  // The comparison is with the whole query text, so this counting query, which merely contains the
  // searched text, does not count itself.
  EXPECT_EQ(row->Get<int64_t>("n").value(), 0);
}

TEST_F(PoolTest, CancelledContextFailsBeforeSending) {
  auto [ctx, cancel] = context::WithCancel(ctx_);
  // Cancelled before the call, so Acquire sees the ended context and returns its error without
  // handing out a connection.
  cancel();
  auto r = pool_->Exec(ctx, "SELECT 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "context canceled");
}

TEST_F(PoolTest, NeverOpensMoreThanItsLimit) {
  auto pool = db_->NewPool(3);
  // Atomic because several threads may add to it at once.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads share three connections, so some have to queue, and a queued statement must
  // succeed just like the others.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      if (!pool->Exec(ctx_, "SELECT pg_sleep(0.05)")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(pool->OpenConns(), 3);
  // Making a pool opens no connection, so default options without a server are enough to read the
  // default limit.
  EXPECT_EQ(Pool(PoolOptions{}).max_conns(), 10);

  // A waiter whose deadline passes while every connection is busy gives up.
  std::vector<PooledConn> held;
  // Holding all three handles leaves no idle connection and no free slot, which forces the next
  // Acquire into the queue.
  for (int i = 0; i < 3; ++i) held.push_back(std::move(pool->Acquire(ctx_).value()));
  auto [ctx, cancel] = context::WithTimeout(ctx_, std::chrono::milliseconds(50));
  auto waited = pool->Acquire(ctx);
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().Text(), "context deadline exceeded");
}

// Blocks until `n` callers wait on `pool` (fails the test after a few seconds).
void AwaitWaiting(const Pool& pool, int n) {
  // Polls up to 500 times, 10 ms apart, which is about five seconds.
  for (int i = 0; i < 500 && pool.Waiting() != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(pool.Waiting(), n);
}

TEST_F(PoolTest, WaitersAreServedInTheOrderTheyCame) {
  auto pool = db_->NewPool(1);
  auto held = pool->Acquire(ctx_);
  ASSERT_TRUE(held.has_value()) << held.error().Text();
  std::mutex mu;
  std::vector<int> served;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing its own copy while the
    // thread runs.
    threads.emplace_back([&, i] {
      auto conn = pool->Acquire(ctx_);
      ASSERT_TRUE(conn.has_value()) << conn.error().Text();
      // The lock is declared after the connection and so released before it. The index is recorded
      // while the connection is still held, and the next waiter cannot be served earlier, so the
      // list shows the true order.
      std::lock_guard<std::mutex> lock(mu);
      served.push_back(i);
    });
    // The next thread starts only when this one is in the queue; otherwise the scheduler would
    // decide the order of arrival.
    AwaitWaiting(*pool, i + 1);
  }
  { PooledConn release = std::move(*held); }
  for (auto& t : threads) t.join();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
  // One connection passed from waiter to waiter, and none was opened beside it.
  EXPECT_EQ(pool->OpenConns(), 1);
  EXPECT_EQ(pool->Waiting(), 0);
}

// A waiter leaves the queue as soon as its context is cancelled (no deadline to
// wake it) or the pool closes; the connection then goes to whoever asks next.
TEST_F(PoolTest, WaiterLeavesOnCancelAndOnClose) {
  auto pool = db_->NewPool(1);
  auto held = pool->Acquire(ctx_);
  ASSERT_TRUE(held.has_value()) << held.error().Text();

  auto [ctx, cancel] = context::WithCancel(ctx_);
  // Empty until the thread stores its result. It is read only after join, which makes the write
  // visible here.
  std::optional<errutil::Result<PooledConn>> cancelled;
  std::thread waiter([&, ctx = ctx] { cancelled = pool->Acquire(ctx); });
  AwaitWaiting(*pool, 1);
  cancel();
  waiter.join();
  ASSERT_FALSE(cancelled->has_value());
  EXPECT_EQ(cancelled->error().Text(), "context canceled");
  // The cancelled waiter took itself out of the queue. If it stayed linked, the pool would later
  // serve a Waiter on a stack that is gone.
  EXPECT_EQ(pool->Waiting(), 0);
  { PooledConn release = std::move(*held); }
  // The connection released just above found no waiter and became idle, so this call gets it at
  // once.
  held = pool->Acquire(ctx_);
  ASSERT_TRUE(held.has_value()) << held.error().Text();

  std::optional<errutil::Result<PooledConn>> closed;
  // Assigning a new thread is allowed because the earlier one was joined; assigning over a running
  // one would end the program.
  waiter = std::thread([&] { closed = pool->Acquire(ctx_); });
  AwaitWaiting(*pool, 1);
  pool->Close();
  waiter.join();
  ASSERT_FALSE(closed->has_value());
  EXPECT_EQ(closed->error().Text(), "pool closed");
  // Close takes only idle connections off the count. There were none, so the count stays at 1
  // until the held handle comes back and the closed pool drops its connection.
  EXPECT_EQ(pool->OpenConns(), 1);  // the one still held
  { PooledConn release = std::move(*held); }
  EXPECT_EQ(pool->OpenConns(), 0);
}

// A session the server ends (a terminated backend, as in a restart) is never
// handed out again: found dead while idle, or failed under a statement.
TEST_F(PoolTest, ConnectionTheServerEndedIsReplaced) {
  auto pool = db_->NewPool(1);
  // A separate pool sends the kill and watches for its effect, since the session being ended
  // cannot report its own end.
  auto other = db_->NewPool(1);
  auto terminate = [&](PooledConn& conn) {
    auto backend = conn.QueryRow(ctx_, "SELECT pg_backend_pid()::bigint AS pid");
    ASSERT_TRUE(backend.has_value()) << backend.error().Text();
    int64_t pid = 0;
    ASSERT_TRUE(backend->Scan("pid", pid));
    ASSERT_TRUE(other->Exec(ctx_, "SELECT pg_terminate_backend(@pid::int)", {{"pid", pid}}));
    // pg_terminate_backend only sends a signal and returns, so the session may live a little
    // longer. The loop waits up to 200 times 10 ms for it to vanish; going on sooner could find
    // the connection still alive.
    for (int i = 0; i < 200; ++i) {
      auto gone = other->QueryRow(
          ctx_, "SELECT count(*) AS n FROM pg_stat_activity WHERE pid = @pid::int", {{"pid", pid}});
      ASSERT_TRUE(gone.has_value()) << gone.error().Text();
      int64_t n = 1;
      ASSERT_TRUE(gone->Scan("n", n));
      if (n == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "backend " << pid << " did not end";
  };

  // In the first case nothing runs on the connection after its end, which is what the StillOpen
  // check in Acquire is for. In the second a statement fails first, and the connection is dropped
  // when it comes back.
  for (bool in_use : {false, true}) {
    SCOPED_TRACE(in_use ? "ended while in use" : "ended while idle");
    {
      auto conn = pool->Acquire(ctx_);
      ASSERT_TRUE(conn.has_value()) << conn.error().Text();
      terminate(*conn);
      if (in_use) {
        ASSERT_FALSE(conn->Exec(ctx_, "SELECT 1").has_value());
        EXPECT_FALSE(conn->conn().Reusable());
      }
    }
    // The pool's only connection was the dead one: the next statement gets a new one.
    auto r = pool->Exec(ctx_, "SELECT 1");
    ASSERT_TRUE(r.has_value()) << r.error().Text();
    // The count is 1 in both cases: the dead connection was replaced in its slot, or its slot was
    // freed and taken again.
    EXPECT_EQ(pool->OpenConns(), 1);
  }

  // A caller already waiting when the dead connection comes back opens a new one
  // in its place.
  auto conn = pool->Acquire(ctx_);
  ASSERT_TRUE(conn.has_value()) << conn.error().Text();
  std::optional<errutil::Result<int64_t>> waited;
  std::thread waiter([&] { waited = pool->Exec(ctx_, "SELECT 1"); });
  AwaitWaiting(*pool, 1);
  terminate(*conn);
  ASSERT_FALSE(conn->Exec(ctx_, "SELECT 1").has_value());
  { PooledConn release = std::move(*conn); }
  // The release passes the slot and no connection to the waiter, which then connects by itself.
  // The slot stays counted all the while, so the limit of one holds.
  waiter.join();
  ASSERT_TRUE(waited->has_value()) << waited->error().Text();
  EXPECT_EQ(pool->OpenConns(), 1);
}

TEST_F(PoolTest, ClosedPoolRefusesWork) {
  // Opens a connection that then sits idle, so that Close has one to close and the count below has
  // to fall from 1 to 0.
  ASSERT_TRUE(pool_->Ping(ctx_));
  pool_->Close();
  auto r = pool_->Exec(ctx_, "SELECT 1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "pool closed");
  EXPECT_EQ(pool_->OpenConns(), 0);

  // Whatever the caller's context: the pool's state wins over the caller's.
  auto [ended, cancel] = context::WithCancel(ctx_);
  cancel();
  // Both reasons to refuse apply here. Acquire looks at the closed flag before the context; the
  // other order would answer "context canceled".
  auto late = pool_->Acquire(ended);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().Text(), "pool closed");
}

}  // namespace
}  // namespace kolvarine::pg
