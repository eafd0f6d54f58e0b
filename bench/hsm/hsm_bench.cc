// Wrapping and unwrapping a 32-byte root key in the HSM (SoftHSM2, a token made
// for the run in a temporary folder), one thread and eight threads over the
// session pool, against the software root-key path measured in the same run:
// AES-256-GCM in process (cipher::SymmetricEncrypt / SymmetricDecrypt).
//
//   build/ci/bench/hsm/hsm_bench
//
// "items_per_second" is calls per second over all threads (wall time).

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "internal/ee/services/hsm/hsmtest/softhsm.h"
#include "internal/ee/services/hsm/service.h"
#include "internal/libs/crypto/cipher/cipher.h"

namespace kolvarine::hsm {
namespace {

const cipher::Bytes kRootKey(32, 0x5a);
const cipher::Bytes kSoftwareKey(32, 0x33);

// One token and one started service for the whole run.
struct Fixture {
  std::unique_ptr<hsmtest::SoftHsm> softhsm;
  std::unique_ptr<Service> hsm;
  cipher::Bytes blob;
  std::string error;

  static Fixture& Get() {
    static Fixture* fixture = new Fixture();
    return *fixture;
  }

  Fixture() {
    std::string module = hsmtest::ModulePath();
    if (module.empty()) {
      error = "SoftHSM2 is not installed";
      return;
    }
    auto created = hsmtest::SoftHsm::Create();
    if (!created) {
      error = created.error().Text();
      return;
    }
    softhsm = std::move(*created);
    softhsm->UseInThisProcess();
    auto token = softhsm->InitToken("kv-bench");
    if (!token) {
      error = token.error().Text();
      return;
    }
    auto service =
        Service::NewService(Config{.LibPath = module,
                                   .Slot = token->slot,
                                   .TokenLabel = "",
                                   .Pin = cipher::SecretBytes(std::string_view(token->pin)),
                                   .KeyLabel = "kv-bench-root"});
    if (!service) {
      error = service.error().Text();
      return;
    }
    hsm = std::move(*service);
    if (auto started = hsm->StartService(); !started) {
      error = started.error().Text();
      return;
    }
    auto encrypted = hsm->Encrypt(kRootKey);
    if (!encrypted) {
      error = encrypted.error().Text();
      return;
    }
    blob = *encrypted;
  }
};

bool Ready(benchmark::State& state) {
  const Fixture& f = Fixture::Get();
  if (f.error.empty()) return true;
  state.SkipWithError(f.error.c_str());
  return false;
}

void BM_HsmEncrypt(benchmark::State& state) {
  if (!Ready(state)) return;
  Service& hsm = *Fixture::Get().hsm;
  for (auto _ : state) {
    auto blob = hsm.Encrypt(kRootKey);
    if (!blob) state.SkipWithError(blob.error().Text().c_str());
    benchmark::DoNotOptimize(blob);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HsmEncrypt)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_HsmDecrypt(benchmark::State& state) {
  if (!Ready(state)) return;
  Fixture& f = Fixture::Get();
  for (auto _ : state) {
    auto key = f.hsm->Decrypt(f.blob);
    if (!key) state.SkipWithError(key.error().Text().c_str());
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HsmDecrypt)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The token's random generator touches no key object: how far the session pool
// itself scales, apart from the keys' storage.
void BM_HsmRandomBytes(benchmark::State& state) {
  if (!Ready(state)) return;
  Service& hsm = *Fixture::Get().hsm;
  for (auto _ : state) {
    auto bytes = hsm.RandomBytes(32);
    if (!bytes) state.SkipWithError(bytes.error().Text().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HsmRandomBytes)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The reference: the software strategy's wrap and unwrap of the same key.
void BM_SoftwareEncrypt(benchmark::State& state) {
  for (auto _ : state) {
    auto blob = cipher::SymmetricEncrypt(kRootKey, kSoftwareKey);
    if (!blob) state.SkipWithError(blob.error().Text().c_str());
    benchmark::DoNotOptimize(blob);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftwareEncrypt)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SoftwareDecrypt(benchmark::State& state) {
  auto blob = cipher::SymmetricEncrypt(kRootKey, kSoftwareKey);
  if (!blob) {
    state.SkipWithError(blob.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto key = cipher::SymmetricDecrypt(*blob, kSoftwareKey);
    if (!key) state.SkipWithError(key.error().Text().c_str());
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SoftwareDecrypt)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kolvarine::hsm

BENCHMARK_MAIN();
