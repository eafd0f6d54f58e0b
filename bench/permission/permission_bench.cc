// Costs of project permissions:
//   - turning a member's built-in roles into an ability, from the text written
//     once at start against re-encoding the role lists on every request (the
//     reference);
//   - one GetProjectPermission against PostgreSQL (a viewer with a custom role),
//     with the statements the server ran per call, and a member's three
//     look-ups as one pipeline against one after another (the reference);
//   - the two secret checks for each of 1,000 secrets under rules with tag and
//     path conditions.
//
//   . /tmp/kv-<name>/env && build/<dir>/bench/permission/permission_bench
//
// The database benchmark needs KV_TEST_PG_URL; it makes a database of its own.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "internal/database/pg/db.h"
#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/database/pg/pool.h"
#include "internal/database/pg/settings.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/permission/project/roles.h"
#include "internal/services/permission/rule_list.h"
#include "internal/services/permission/secretmanager/checker.h"
#include "internal/services/permission/service.h"
#include "tavrel/json.h"

namespace kolvarine::permission {
namespace {

const std::optional<std::string> kNoPermissions;
const std::vector<ActiveEntry> kRoles = {
    {"admin", &kNoPermissions}, {"member", &kNoPermissions}, {"viewer", &kNoPermissions}};

void BM_BuiltInRolesFromTextMadeAtStart(benchmark::State& state) {
  const tavrel::FieldOps ops = PermissionFieldOps();
  for (auto _ : state) {
    auto ability = tavrel::LoadFromJSON(BuildRuleList(kRoles).json, ops);
    benchmark::DoNotOptimize(ability);
  }
}
BENCHMARK(BM_BuiltInRolesFromTextMadeAtStart);

// The reference: the lists copied and encoded again for each request.
void BM_BuiltInRolesReencodedEachTime(benchmark::State& state) {
  const tavrel::FieldOps ops = PermissionFieldOps();
  const project::BuiltInRoles& roles = project::BuiltInRoles::Get();
  for (auto _ : state) {
    std::vector<tavrel::JSONRule> rules;
    for (const ActiveEntry& entry : kRoles) {
      const auto& list = roles.Find(entry.Role)->rules;
      rules.insert(rules.end(), list.begin(), list.end());
    }
    auto ability = tavrel::LoadFromJSON(tavrel::EncodeRules(rules), ops);
    benchmark::DoNotOptimize(ability);
  }
}
BENCHMARK(BM_BuiltInRolesReencodedEachTime);

struct PgFixture {
  std::string admin_url, error;
  std::unique_ptr<pgtest::TestDatabase> test_db;
  std::unique_ptr<pg::DB> db;
  std::unique_ptr<Service> service;
  GetProjectPermissionArgs args;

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
    const std::string org = uuid::UUID::NewRandom().String();
    const std::string user = uuid::UUID::NewRandom().String();
    const std::string membership = uuid::UUID::NewRandom().String();
    const std::string role = uuid::UUID::NewRandom().String();
    auto seeded = test_db->Exec(
        "INSERT INTO organizations (id) VALUES ('" + org +
        "');"
        "INSERT INTO projects (id, \"orgId\", type) VALUES ('p', '" +
        org +
        "', 'secret-manager');"
        "INSERT INTO users (id, username) VALUES ('" +
        user +
        "', 'dana');"
        "INSERT INTO memberships (id, scope, \"scopeOrgId\", \"scopeProjectId\", \"actorUserId\") "
        "VALUES ('" +
        membership + "', 'project', '" + org + "', 'p', '" + user +
        "');"
        "INSERT INTO roles (id, slug, permissions) VALUES ('" +
        role +
        "', 'dev-editor', "
        "'[[\"edit\", \"secrets\", {\"environment\": \"dev\", \"secretPath\": {\"$glob\": "
        "\"/app/**\"}}]]');"
        "INSERT INTO membership_roles (\"membershipId\", role) VALUES ('" +
        membership +
        "', 'viewer');"
        "INSERT INTO membership_roles (\"membershipId\", role, \"customRoleId\") VALUES ('" +
        membership + "', 'custom', '" + role + "');");
    if (!seeded) {
      error = seeded.error().Text();
      return;
    }
    db = test_db->NewDB();
    service = NewService(context::Context::Background(), Logger(), {.db = db.get()});
    args = {.Actor = "user",
            .ActorID = *uuid::UUID::Parse(user),
            .ProjectID = "p",
            .ActorAuthMethod = "email",
            .ActorOrgID = *uuid::UUID::Parse(org),
            .ActionProjectType = "secret-manager"};
  }

  static logutil::Logger Logger() {
    return logutil::Logger(std::make_shared<logutil::JSONHandler>(
        std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
  }

  // Transactions the server has counted for the test database: each statement
  // outside a transaction is one. A backend reports its counts as its
  // connection ends, so the handle that ran them is closed first.
  int64_t Transactions() {
    pg::Settings settings;
    settings.max_conns = 1;
    auto options = pg::BuildPoolOptions(admin_url, "", settings);
    if (!options) return -1;
    auto admin = std::make_unique<pg::Pool>(std::move(*options));
    auto ctx = context::Context::Background();
    (void)admin->Exec(ctx, "SELECT pg_stat_clear_snapshot()");
    auto row = admin->QueryRow(ctx,
                               "SELECT (xact_commit + xact_rollback)::bigint AS n FROM "
                               "pg_stat_database WHERE datname = @name",
                               {{"name", test_db->name()}});
    return row ? row->Get<int64_t>("n").value_or(-1) : -1;
  }

  // Statements per call, on a handle of its own, less those of no call.
  double StatementsPerCall(int calls) {
    auto run = [&](int n) {
      const int64_t before = Transactions();
      {
        auto own = test_db->NewDB();
        auto s = NewService(context::Context::Background(), Logger(), {.db = own.get()});
        for (int i = 0; i < n; ++i)
          (void)s->GetProjectPermission(context::Context::Background(), args);
        own->Close();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return Transactions() - before;
    };
    const int64_t base = run(0);
    return static_cast<double>(run(calls) - base) / calls;
  }
};

void BM_GetProjectPermission(benchmark::State& state) {
  PgFixture& f = PgFixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto result = f.service->GetProjectPermission(ctx, f.args);
    if (!result) {
      state.SkipWithError(result.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["db_stmts"] = f.StatementsPerCall(50);
}
BENCHMARK(BM_GetProjectPermission)->UseRealTime();

// The reference for one trip: the three look-ups of a member's question (the
// project row, the membership rows, the name) sent as one pipeline, against the
// same statements one after another on one connection.
const pg::Statement* MemberLookups(PgFixture& f) {
  static const std::string kMembership =
      R"(SELECT m.id, mr.role FROM memberships m JOIN membership_roles mr ON mr."membershipId" = m.id)"
      R"( WHERE m."scopeOrgId" = @orgID AND m."actorUserId" = @actorID AND m.scope = 'project')"
      R"( AND m."scopeProjectId" = @projectID)";
  static const pg::Statement* const lookups = new pg::Statement[3]{
      {R"(SELECT id, name, "orgId", type FROM projects WHERE id = @projectID)",
       {{"projectID", f.args.ProjectID}}},
      {kMembership,
       {{"orgID", f.args.ActorOrgID},
        {"actorID", f.args.ActorID},
        {"projectID", f.args.ProjectID}}},
      {"SELECT username FROM users WHERE id = @userID", {{"userID", f.args.ActorID}}},
  };
  return lookups;
}

void BM_MemberLookupsPipelined(benchmark::State& state) {
  PgFixture& f = PgFixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const auto ctx = context::Context::Background();
  const std::span<const pg::Statement> lookups(MemberLookups(f), 3);
  for (auto _ : state) {
    auto results = f.db->Replica().Pipeline(ctx, lookups);
    if (!results) {
      state.SkipWithError(results.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_MemberLookupsPipelined)->UseRealTime();

void BM_MemberLookupsOneByOne(benchmark::State& state) {
  PgFixture& f = PgFixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const auto ctx = context::Context::Background();
  const pg::Statement* lookups = MemberLookups(f);
  for (auto _ : state) {
    auto conn = f.db->Replica().Acquire(ctx);
    if (!conn) {
      state.SkipWithError(conn.error().Text().c_str());
      break;
    }
    for (int i = 0; i < 3; ++i) {
      auto rows = conn->Query(ctx, lookups[i].sql, lookups[i].args);
      benchmark::DoNotOptimize(rows);
    }
  }
}
BENCHMARK(BM_MemberLookupsOneByOne)->UseRealTime();

// 1,000 secrets of ten folders with two tags each, under a describe rule by
// path, a read-value rule by tag and environment, and an inverted rule by tag.
void BM_SecretChecksPer1000Secrets(benchmark::State& state) {
  auto ability = tavrel::LoadFromJSON(R"([
      {"action":"describeSecret","subject":"secrets",
       "conditions":{"secretPath":{"$glob":"/app/**"}}},
      {"action":"readValue","subject":"secrets",
       "conditions":{"environment":"prod","secretTags":{"$contains":"db"}}},
      {"action":"readValue","subject":"secrets","inverted":true,
       "conditions":{"secretTags":{"$contains":"frozen"}}}])",
                                      PermissionFieldOps());
  if (!ability) {
    state.SkipWithError(ability.error().message().c_str());
    return;
  }
  struct Secret {
    std::string path, name;
    std::vector<std::string> tags;
  };
  std::vector<Secret> secrets;
  for (int i = 0; i < 1000; ++i) {
    secrets.push_back({(i % 2 ? "/app/svc" : "/other/svc") + std::to_string(i % 10),
                       "SECRET_" + std::to_string(i),
                       {i % 3 ? "db" : "cache", i % 7 ? "eu" : "frozen"}});
  }
  const secretmanager::SecretAccessChecker checker(*ability);
  int64_t shown = 0;
  for (auto _ : state) {
    for (const Secret& s : secrets) {
      if (checker.CanDescribeSecret("prod", s.path, s.name, s.tags)) ++shown;
      if (checker.CanReadSecretValue("prod", s.path, s.name, s.tags)) ++shown;
    }
  }
  benchmark::DoNotOptimize(shown);
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SecretChecksPer1000Secrets);

}  // namespace
}  // namespace kolvarine::permission

BENCHMARK_MAIN();
