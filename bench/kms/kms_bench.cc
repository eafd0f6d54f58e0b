// Key-management costs: versioned-blob encryption and decryption (the per-value
// cost of a secret read), and one project cipher pair against PostgreSQL (the
// per-request cost: nothing below the root key is cached).
//
//   build/<dir>/bench/kms/kms_bench                 blob benchmarks only
//   . /tmp/kv-<name>/env && build/<dir>/bench/kms/kms_bench   with the pair
//
// The pair benchmarks need KV_TEST_PG_URL; they make a database of their own and
// drop it at the end. Their counter "db_stmts" is the number of statements the
// server ran per pair, measured from pg_stat_database (see StatementsPerPair).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/cipher_pair.h"
#include "internal/services/kms/service.h"
#include "internal/services/kms/versioned_blob.h"

namespace kolvarine::kms {
namespace {

const cipher::Bytes kKey(32, 0x5a);

void BM_EncryptWithVersion(benchmark::State& state) {
  cipher::Bytes plaintext(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    auto blob = encryptWithVersion(plaintext, kKey);
    if (!blob) state.SkipWithError(blob.error().Text().c_str());
    benchmark::DoNotOptimize(blob);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncryptWithVersion)->Arg(1 << 10)->Arg(64 << 10);

void BM_DecryptWithVersion(benchmark::State& state) {
  cipher::Bytes plaintext(static_cast<size_t>(state.range(0)), 'x');
  auto blob = encryptWithVersion(plaintext, kKey);
  if (!blob) {
    state.SkipWithError(blob.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto plain = decryptWithVersion(*blob, kKey);
    if (!plain) state.SkipWithError(plain.error().Text().c_str());
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DecryptWithVersion)->Arg(32)->Arg(1 << 10)->Arg(64 << 10);

// The same through a cipher pair, as a secret read decrypts each value: the key
// is prepared once for the pair.
void BM_CipherPairDecrypt(benchmark::State& state) {
  cipher::Bytes plaintext(static_cast<size_t>(state.range(0)), 'x');
  CipherPair pair = NewCipherPair(cipher::SecretBytes(kKey));
  auto blob = pair.Encrypt(plaintext);
  if (!blob) {
    state.SkipWithError(blob.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto plain = pair.Decrypt(*blob);
    if (!plain) state.SkipWithError(plain.error().Text().c_str());
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CipherPairDecrypt)->Arg(32)->Arg(1 << 10)->Arg(64 << 10)->ThreadRange(1, 8);

// A test database with the platform schema, an organisation and a started
// service; made once for all pair benchmarks.
struct PgFixture {
  std::string admin_url;
  std::unique_ptr<pgtest::TestDatabase> test_db;
  std::unique_ptr<pg::DB> db;
  std::unique_ptr<Service> kms;
  uuid::UUID org;
  std::string error;
  int project_count = 0;

  static PgFixture& Get() {
    static PgFixture* fixture = new PgFixture();
    return *fixture;
  }

  PgFixture() {
    const char* url = std::getenv("KV_TEST_PG_URL");
    if (url == nullptr || *url == '\0') {
      error = "KV_TEST_PG_URL is not set";
      return;
    }
    admin_url = url;
    auto created = pgtest::TestDatabase::Create(admin_url, /*load_schema=*/true);
    if (!created) {
      error = created.error().Text();
      return;
    }
    test_db = std::move(*created);
    db = test_db->NewDB();
    auto started = NewStartedService(*db);
    if (!started) {
      error = started.error().Text();
      return;
    }
    kms = std::move(*started);
    org = uuid::UUID::NewRandom();
    auto ctx = context::Context::Background();
    auto inserted = db->Primary().Exec(
        ctx, "INSERT INTO organizations (id, name) VALUES (@id, 'bench')", {{"id", org}});
    if (!inserted) error = inserted.error().Text();
  }

  static errutil::Result<std::unique_ptr<Service>> NewStartedService(pg::DB& db) {
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
        std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
    return StartService(context::Context::Background(), logger,
                        Deps{.db = &db,
                             .hsm = nullptr,
                             .externalKms = nullptr,
                             .config = {std::string(32, 'k'), "", false}},
                        /*hsm_present=*/false);
  }

  errutil::Result<std::string> NewProject() {
    std::string id = "bench-" + std::to_string(++project_count);
    auto inserted = db->Primary().Exec(
        context::Context::Background(),
        R"(INSERT INTO projects (id, name, "orgId") VALUES (@id, 'bench', @org))",
        {{"id", id}, {"org", org}});
    if (!inserted) return errutil::Fail(inserted.error());
    return id;
  }

  // Transactions the server has counted for the test database. A backend
  // reports its counts when its connection ends, so callers close theirs first.
  errutil::Result<int64_t> Transactions() {
    pg::Settings settings;
    settings.max_conns = 1;
    auto options = pg::BuildPoolOptions(admin_url, "", settings);
    if (!options) return errutil::Fail(options.error());
    pg::Pool admin(std::move(*options));
    auto ctx = context::Context::Background();
    (void)admin.Exec(ctx, "SELECT pg_stat_clear_snapshot()");
    auto row =
        admin.QueryRow(ctx,
                       "SELECT (xact_commit + xact_rollback)::bigint AS n FROM pg_stat_database "
                       "WHERE datname = @name",
                       {{"name", test_db->name()}});
    if (!row) return errutil::Fail(row.error());
    return row->Get<int64_t>("n");
  }

  // Statements per pair of an existing project: the count after `pairs` pairs on
  // a handle of its own, less the count after none, so that connecting and
  // Start cancel out. Every read outside a transaction is one transaction.
  errutil::Result<double> StatementsPerPair(const std::string& project, int pairs) {
    auto run = [&](int n) -> errutil::Result<int64_t> {
      auto before = Transactions();
      if (!before) return errutil::Fail(before.error());
      {
        auto own_db = test_db->NewDB();
        auto service = NewStartedService(*own_db);
        if (!service) return errutil::Fail(service.error());
        for (int i = 0; i < n; ++i) {
          auto pair = (*service)->CreateCipherPairWithProjectDataKey(context::Context::Background(),
                                                                     project);
          if (!pair) return errutil::Fail(pair.error());
        }
        own_db->Close();
      }
      // Backends flush their counts as they exit, a moment after the close.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      auto after = Transactions();
      if (!after) return errutil::Fail(after.error());
      return *after - *before;
    };
    auto base = run(0);
    if (!base) return errutil::Fail(base.error());
    auto with = run(pairs);
    if (!with) return errutil::Fail(with.error());
    return static_cast<double>(*with - *base) / pairs;
  }
};

// The steady state: the project has its keys, so a pair is two replica reads
// (project row, KMS key with its internal row) and two AES-GCM openings (key
// material under the root key, data key under the material).
void BM_CreateCipherPairWithProjectDataKey(benchmark::State& state) {
  PgFixture& f = PgFixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto project = f.NewProject();
  if (!project) {
    state.SkipWithError(project.error().Text().c_str());
    return;
  }
  auto ctx = context::Context::Background();
  auto first = f.kms->CreateCipherPairWithProjectDataKey(ctx, *project);
  if (!first) {
    state.SkipWithError(first.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto pair = f.kms->CreateCipherPairWithProjectDataKey(ctx, *project);
    if (!pair) {
      state.SkipWithError(pair.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(pair);
  }
  auto stmts = f.StatementsPerPair(*project, 50);
  if (stmts) state.counters["db_stmts"] = *stmts;
}
BENCHMARK(BM_CreateCipherPairWithProjectDataKey)->Unit(benchmark::kMicrosecond);

// First use: each iteration is a project without keys, so the pair makes the KMS
// key and the data key in one locked transaction on the primary.
void BM_CreateCipherPairFirstUse(benchmark::State& state) {
  PgFixture& f = PgFixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    state.PauseTiming();
    auto project = f.NewProject();
    state.ResumeTiming();
    if (!project) {
      state.SkipWithError(project.error().Text().c_str());
      break;
    }
    auto pair = f.kms->CreateCipherPairWithProjectDataKey(ctx, *project);
    if (!pair) {
      state.SkipWithError(pair.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK(BM_CreateCipherPairFirstUse)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kolvarine::kms

BENCHMARK_MAIN();
