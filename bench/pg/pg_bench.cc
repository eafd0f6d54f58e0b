// Costs of the connection pool under more callers than connections, against a
// real PostgreSQL:
//   - taking a connection and giving it back at once, 32 threads on 10
//     connections, against 10 threads on 10 (the reference: no thread ever
//     waits for another);
//   - one "SELECT 1" on a pooled connection, the same two ways;
//   - a pipeline of four look-ups, as an authenticated request sends them, the
//     same two ways.
//
//   . /tmp/kv-<name>/env && build/<dir>/bench/pg/pg_bench
//
// Needs KV_TEST_PG_URL; it makes a database of its own.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/database/pg/pool.h"

namespace kolvarine::pg {
namespace {

constexpr int kConns = 10;

struct Fixture {
  std::string error;
  std::unique_ptr<pgtest::TestDatabase> db;
  std::unique_ptr<Pool> pool;

  static Fixture& Get() {
    static Fixture* fixture = new Fixture();
    return *fixture;
  }

  Fixture() {
    const char* url = std::getenv("KV_TEST_PG_URL");
    if (url == nullptr || *url == '\0') {
      error = "KV_TEST_PG_URL is not set";
      return;
    }
    auto created = pgtest::TestDatabase::Create(url);
    if (!created) {
      error = created.error().Text();
      return;
    }
    db = std::move(*created);
    auto made = db->Exec(R"sql(
      CREATE TABLE sessions (id int PRIMARY KEY, "userId" int NOT NULL, version int NOT NULL);
      CREATE TABLE users (id int PRIMARY KEY, name text NOT NULL);
      INSERT INTO sessions SELECT g, g, 1 FROM generate_series(1, 1000) g;
      INSERT INTO users SELECT g, 'user ' || g FROM generate_series(1, 1000) g;)sql");
    if (!made) {
      error = made.error().Text();
      return;
    }
    pool = db->NewPool(kConns);
  }
};

// Skips the benchmark when there is no database; true when it may run.
bool Ready(benchmark::State& state) {
  Fixture& f = Fixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return false;
  }
  return true;
}

void BM_AcquireAndReturn(benchmark::State& state) {
  if (!Ready(state)) return;
  Pool& pool = *Fixture::Get().pool;
  const auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto conn = pool.Acquire(ctx);
    if (!conn) {
      state.SkipWithError(conn.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(conn->conn());
  }
}
BENCHMARK(BM_AcquireAndReturn)->Threads(kConns)->Threads(32)->UseRealTime();

void BM_SelectOne(benchmark::State& state) {
  if (!Ready(state)) return;
  Pool& pool = *Fixture::Get().pool;
  const auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto row = pool.QueryRow(ctx, "SELECT @v::int AS v", {{"v", 1}});
    if (!row) {
      state.SkipWithError(row.error().Text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_SelectOne)->Threads(kConns)->Threads(32)->UseRealTime();

void BM_PipelineOfFour(benchmark::State& state) {
  if (!Ready(state)) return;
  Pool& pool = *Fixture::Get().pool;
  const auto ctx = context::Context::Background();
  int id = 1 + static_cast<int>(state.thread_index()) * 31;
  for (auto _ : state) {
    id = id % 1000 + 1;
    const std::vector<Statement> lookups = {
        {R"(SELECT version, "userId" FROM sessions WHERE id = @id)", {{"id", id}}},
        {"SELECT id, name FROM users WHERE id = @id", {{"id", id}}},
        {"SELECT name FROM users WHERE id = @id + 1", {{"id", id}}},
        {R"(SELECT count(*) AS n FROM sessions WHERE "userId" = @id)", {{"id", id}}},
    };
    auto answers = pool.Pipeline(ctx, lookups);
    if (!answers) {
      state.SkipWithError(answers.error().Text().c_str());
      return;
    }
    for (const auto& a : *answers) {
      if (!a) {
        state.SkipWithError(a.error().Text().c_str());
        return;
      }
    }
  }
}
BENCHMARK(BM_PipelineOfFour)->Threads(kConns)->Threads(32)->UseRealTime();

}  // namespace
}  // namespace kolvarine::pg

BENCHMARK_MAIN();
