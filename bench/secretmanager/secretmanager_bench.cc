// Folder trees and secret rows: building a FolderLookup of 10,000 folders and
// asking it questions, and reading the joined rows of 1,000 secrets. The build has
// its reference in the same run: the query that feeds it, against PostgreSQL.
//
//   build/<dir>/bench/secretmanager/secretmanager_bench          in-memory only
//   . /tmp/kv-<name>/env && build/<dir>/bench/secretmanager/secretmanager_bench
//
// The query benchmarks need KV_TEST_PG_URL; they make a database of their own
// (10,000 folders in one environment, 1,000 secrets with two tags and three
// metadata entries each, so six joined rows a secret) and drop it at the end.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/secretmanager/secret/service.h"
#include "internal/services/secretmanager/secretfolder/service.h"

namespace kolvarine {
namespace {

constexpr int kFolders = 10000;
constexpr int kSecrets = 1000;

uuid::UUID Numbered(uint8_t kind, uint32_t n) {
  std::array<uint8_t, 16> bytes{};
  bytes[0] = kind;
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return uuid::UUID(bytes);
}

const uuid::UUID kEnv = Numbered(0xe0, 1);

// A root, 20 top-level folders, 20 below each, and the rest spread below those:
// three levels, as projects lay out services, components and their parts. Row
// order is scrambled, as the database's would be.
std::vector<secretfolder::folderRow> FolderRows() {
  std::vector<secretfolder::folderRow> rows;
  rows.push_back({Numbered(0xf0, 0), "root", std::nullopt, kEnv, "dev"});
  for (int i = 1; i < kFolders; ++i) {
    int parent = i <= 20 ? 0 : i <= 420 ? 1 + (i - 21) / 20 : 21 + (i - 421) % 400;
    rows.push_back({Numbered(0xf0, i), "folder-" + std::to_string(i * 7919 % 10007),
                    Numbered(0xf0, parent), kEnv, "dev"});
  }
  for (size_t i = 0; i < rows.size(); ++i) std::swap(rows[i], rows[(i * 4099) % rows.size()]);
  return rows;
}

// Paths of the deepest folders, to look up.
std::vector<std::string> DeepPaths(const secretfolder::FolderLookup& lookup) {
  std::vector<std::string> out;
  for (int i = 421; i < kFolders; i += 97) {
    out.push_back(*lookup.GetPathByID(Numbered(0xf0, i)));
  }
  return out;
}

void BM_FolderLookupBuild(benchmark::State& state) {
  const std::vector<secretfolder::folderRow> rows = FolderRows();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<secretfolder::folderRow> copy = rows;
    state.ResumeTiming();
    secretfolder::FolderLookup lookup(std::move(copy));
    benchmark::DoNotOptimize(lookup);
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_FolderLookupBuild)->Unit(benchmark::kMicrosecond);

void BM_FolderLookupGetByPath(benchmark::State& state) {
  const secretfolder::FolderLookup lookup(FolderRows());
  const std::vector<std::string> paths = DeepPaths(lookup);
  size_t i = 0;
  for (auto _ : state) {
    auto node = lookup.GetByPath(kEnv, paths[i++ % paths.size()]);
    if (!node) state.SkipWithError("path not found");
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(BM_FolderLookupGetByPath);

void BM_FolderLookupGetByID(benchmark::State& state) {
  const secretfolder::FolderLookup lookup(FolderRows());
  uint32_t i = 0;
  for (auto _ : state) {
    auto node = lookup.GetByID(Numbered(0xf0, 421 + (i++ * 97) % (kFolders - 421)));
    if (!node) state.SkipWithError("id not found");
    benchmark::DoNotOptimize(node);
  }
}
BENCHMARK(BM_FolderLookupGetByID);

void BM_FolderLookupGetSubTreeOfRoot(benchmark::State& state) {
  const secretfolder::FolderLookup lookup(FolderRows());
  for (auto _ : state) {
    auto tree = lookup.GetSubTree(kEnv, "/");
    if (!tree || tree->size() != kFolders) state.SkipWithError("wrong subtree");
    benchmark::DoNotOptimize(tree);
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_FolderLookupGetSubTreeOfRoot)->Unit(benchmark::kMicrosecond);

// The database side: one test database for all query benchmarks.
struct PgFixture {
  std::unique_ptr<pgtest::TestDatabase> test_db;
  std::unique_ptr<pg::DB> db;
  std::string error;
  logutil::Logger logger{std::make_shared<logutil::JSONHandler>(
      std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError)};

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
    auto created = pgtest::TestDatabase::Create(url, /*load_schema=*/true);
    if (!created) {
      error = created.error().Text();
      return;
    }
    test_db = std::move(*created);
    auto loaded = test_db->Exec(R"sql(
      INSERT INTO organizations (id, name) VALUES ('a0000000-0000-4000-8000-000000000001', 'bench');
      INSERT INTO projects (id, name, slug, "orgId")
        VALUES ('bench', 'bench', 'bench', 'a0000000-0000-4000-8000-000000000001');
      INSERT INTO project_environments (id, name, slug, "projectId")
        VALUES ('e0000000-0000-4000-8000-000000000001', 'dev', 'dev', 'bench');
      CREATE FUNCTION pg_temp.folder_id(n int) RETURNS uuid LANGUAGE sql AS
        $$ SELECT ('f0000000-0000-4000-8000-' || lpad(n::text, 12, '0'))::uuid $$;
      INSERT INTO secret_folders (id, name, "envId", "parentId")
        SELECT pg_temp.folder_id(i), CASE WHEN i = 0 THEN 'root' ELSE 'folder-' || i END,
               'e0000000-0000-4000-8000-000000000001',
               CASE WHEN i = 0 THEN NULL
                    WHEN i <= 20 THEN pg_temp.folder_id(0)
                    WHEN i <= 420 THEN pg_temp.folder_id(1 + (i - 21) / 20)
                    ELSE pg_temp.folder_id(21 + (i - 421) % 400) END
        FROM generate_series(0, 9999) AS i ORDER BY i;
      INSERT INTO secret_tags (id, slug, "projectId")
        VALUES ('7a000000-0000-4000-8000-000000000001', 'tag-1', 'bench'),
               ('7a000000-0000-4000-8000-000000000002', 'tag-2', 'bench');
      INSERT INTO secrets_v2 (key, "encryptedValue", "folderId")
        SELECT 'SECRET_' || i, gen_random_bytes(60), pg_temp.folder_id(0)
        FROM generate_series(1, 1000) AS i;
      INSERT INTO secret_v2_tag_junction ("secrets_v2Id", "secret_tagsId")
        SELECT s.id, t.id FROM secrets_v2 s CROSS JOIN secret_tags t;
      INSERT INTO resource_metadata (key, value, "secretId")
        SELECT 'meta-' || m, 'value', s.id FROM secrets_v2 s CROSS JOIN generate_series(1, 3) AS m;
      ANALYZE;
    )sql");
    if (!loaded) {
      error = loaded.error().Text();
      return;
    }
    db = test_db->NewDB();
  }
};

#define KV_NEED_PG(f)                     \
  PgFixture& f = PgFixture::Get();        \
  if (!f.error.empty()) {                 \
    state.SkipWithError(f.error.c_str()); \
    return;                               \
  }

// The reference of the build: the folder query, its rows read, and the build.
void BM_LoadFolders(benchmark::State& state) {
  KV_NEED_PG(f);
  secretfolder::Service service(f.logger, {.DB = f.db.get()});
  const auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto lookup = service.LoadFolders(ctx, "bench", {});
    if (!lookup || lookup->size() != kFolders) {
      state.SkipWithError(lookup ? "wrong folder count" : lookup.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(lookup);
  }
  state.SetItemsProcessed(state.iterations() * kFolders);
}
BENCHMARK(BM_LoadFolders)->Unit(benchmark::kMicrosecond);

// FindByFolderIds of the folder with 1,000 secrets: the query, and its 6,000 rows
// read and folded as they come.
void BM_FindByFolderIds(benchmark::State& state) {
  KV_NEED_PG(f);
  secret::Service service(
      f.logger, {.DB = f.db.get(), .Folders = nullptr, .Imports = nullptr, .KMS = nullptr});
  const auto ctx = context::Context::Background();
  const std::vector<uuid::UUID> folders = {
      *uuid::UUID::Parse("f0000000-0000-4000-8000-000000000000")};
  for (auto _ : state) {
    auto secrets = service.FindByFolderIds(ctx, folders, std::nullopt, std::nullopt);
    if (!secrets || secrets->size() != kSecrets) {
      state.SkipWithError(secrets ? "wrong secret count" : secrets.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(secrets);
  }
  state.SetItemsProcessed(state.iterations() * kSecrets);
}
BENCHMARK(BM_FindByFolderIds)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kolvarine

BENCHMARK_MAIN();
