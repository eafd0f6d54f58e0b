// The cost of one project cipher pair whose data key is held by an external
// provider, against the fakes on loopback (verified TLS, a fresh client per
// call: the connection, the credential exchange and the provider's answer), and
// the same pair under an internal KMS key as the reference.
//
//   . /tmp/kv-<name>/env && build/<dir>/bench/externalkms/externalkms_bench
//
// Needs KV_TEST_PG_URL; makes a database of its own and drops it at the end. The
// fakes answer at once, so the figures are the client's own cost: what a real
// provider adds is its network distance and its service time.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "internal/database/pg/pgtest/pgtest.h"
#include "internal/ee/services/externalkms/testing/fake_clouds.h"
#include "internal/libs/logutil/json_handler.h"
#include "internal/services/kms/service.h"

namespace kolvarine::kms {
namespace {

struct Fixture {
  std::unique_ptr<pgtest::TestDatabase> test_db;
  std::unique_ptr<pg::DB> db;
  std::unique_ptr<externalkms::testing::FakeClouds> clouds;
  std::shared_ptr<externalkms::Service> external;
  std::unique_ptr<Service> kms;
  std::string error;
  int count = 0;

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
    auto created = pgtest::TestDatabase::Create(url, /*load_schema=*/true);
    if (!created) {
      error = created.error().Text();
      return;
    }
    test_db = std::move(*created);
    db = test_db->NewDB();
    auto clouds_started = externalkms::testing::FakeClouds::Start();
    if (!clouds_started) {
      error = clouds_started.error().Text();
      return;
    }
    clouds = std::move(*clouds_started);
    logutil::Logger logger(std::make_shared<logutil::JSONHandler>(
        std::make_shared<logutil::MemoryWriter>(), logutil::Level::kError));
    external = clouds->NewService(logger);
    auto started = StartService(context::Context::Background(), logger,
                                Deps{.db = db.get(),
                                     .hsm = nullptr,
                                     .externalKms = external,
                                     .config = {std::string(32, 'k'), "", false}},
                                /*hsm_present=*/false);
    if (!started) {
      error = started.error().Text();
      return;
    }
    kms = std::move(*started);
  }

  errutil::Status Exec(std::string_view sql, const pg::Args& args) {
    auto done = db->Primary().Exec(context::Context::Background(), sql, args);
    if (!done) return errutil::Fail(done.error());
    return {};
  }

  // A project whose data key is internal ("internal") or held by the provider of
  // the fakes' inputs of that kind; its pair is made once.
  errutil::Result<std::string> NewProject(const std::string& kind) {
    auto ctx = context::Context::Background();
    const uuid::UUID org = uuid::UUID::NewRandom();
    const std::string project = "bench-" + std::to_string(++count);
    KV_RETURN_IF_ERROR(
        Exec("INSERT INTO organizations (id, name) VALUES (@id, 'bench')", {{"id", org}}));
    KV_RETURN_IF_ERROR(Exec(R"(INSERT INTO projects (id, name, "orgId") VALUES (@id, 'b', @org))",
                            {{"id", project}, {"org", org}}));
    if (kind != "internal") {
      const std::string provider = kind == "gcp" ? "gcp" : "aws";
      const std::string inputs = clouds->Inputs(kind);
      auto org_pair = kms->CreateCipherPairWithOrgDataKey(ctx, org);
      if (!org_pair) return errutil::Fail(org_pair.error());
      auto sealed =
          org_pair->Encrypt({reinterpret_cast<const uint8_t*>(inputs.data()), inputs.size()});
      if (!sealed) return errutil::Fail(sealed.error());
      auto key = db->Primary().QueryRow(
          ctx, R"(INSERT INTO kms_keys (name, "orgId") VALUES ('ext', @org) RETURNING id)",
          {{"org", org}});
      if (!key) return errutil::Fail(key.error());
      auto key_id = key->Get<uuid::UUID>("id");
      KV_RETURN_IF_ERROR(Exec(R"(INSERT INTO external_kms (provider, "encryptedProviderInputs",
                                 "kmsKeyId") VALUES (@provider, @inputs, @id))",
                              {{"provider", provider}, {"inputs", *sealed}, {"id", *key_id}}));
      auto data_key = cipher::RandomBytes(32);
      auto held = external->Encrypt(
          ctx, provider, {reinterpret_cast<const uint8_t*>(inputs.data()), inputs.size()},
          data_key->span());
      if (!held) return errutil::Fail(held.error());
      KV_RETURN_IF_ERROR(Exec(R"(UPDATE projects SET "kmsSecretManagerKeyId" = @key,
                                 "kmsSecretManagerEncryptedDataKey" = @dk WHERE id = @id)",
                              {{"key", *key_id}, {"dk", *held}, {"id", project}}));
    }
    auto first = kms->CreateCipherPairWithProjectDataKey(ctx, project);
    if (!first) return errutil::Fail(first.error());
    return project;
  }
};

// One pair per iteration: the project row and key rows from PostgreSQL, then the
// data key opened under the internal key material or by the provider.
void BM_ProjectCipherPair(benchmark::State& state, const std::string& kind) {
  Fixture& f = Fixture::Get();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  auto project = f.NewProject(kind);
  if (!project) {
    state.SkipWithError(project.error().Text().c_str());
    return;
  }
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    auto pair = f.kms->CreateCipherPairWithProjectDataKey(ctx, *project);
    if (!pair) {
      state.SkipWithError(pair.error().Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(pair);
  }
}
BENCHMARK_CAPTURE(BM_ProjectCipherPair, internal, std::string("internal"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectCipherPair, aws_access_key, std::string("aws"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectCipherPair, aws_assume_role, std::string("aws-assume-role"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProjectCipherPair, gcp, std::string("gcp"))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kolvarine::kms

BENCHMARK_MAIN();
