// PKCS#11 calls made directly through a module's function list: the baseline
// against which addon_bench.mjs measures the addon. Modules and the token come
// from the environment (run.sh sets it):
//   KV_FAKE_PKCS11      the fake module (its C_SeedRandom does nothing)
//   KV_SOFTHSM2_MODULE  SoftHSM2; KV_SOFTHSM2_SLOT and KV_SOFTHSM2_PIN name an
//                       initialised token (SOFTHSM2_CONF points at its folder)
//   KV_PKCS11_INIT      "plain" initialises with no flags (the module may
//                       assume one thread); otherwise with CKF_OS_LOCKING_OK
#include <dlfcn.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pkcs11/pkcs11.h"

namespace {

// A module opened and initialised, with one read-write session (logged in
// when a PIN is given). Stays open for the whole run.
struct Module {
  CK_FUNCTION_LIST_PTR f = nullptr;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  std::string error;
};

Module Open(const char* path_variable, CK_SLOT_ID slot, const char* pin) {
  Module m;
  const char* path = std::getenv(path_variable);
  if (path == nullptr || *path == '\0') {
    m.error = std::string(path_variable) + " is not set";
    return m;
  }
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    m.error = dlerror();
    return m;
  }
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR f = nullptr;
  // As addon_bench.mjs initialises in the same mode, so that both sides pay
  // for the module's own mutexes, or both go without them.
  const char* mode = std::getenv("KV_PKCS11_INIT");
  CK_C_INITIALIZE_ARGS init{};
  init.flags = mode != nullptr && std::strcmp(mode, "plain") == 0 ? 0 : CKF_OS_LOCKING_OK;
  if (get == nullptr || get(&f) != CKR_OK || f->C_Initialize(&init) != CKR_OK ||
      f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m.session) !=
          CKR_OK) {
    m.error = std::string("cannot open a session with ") + path;
    return m;
  }
  if (pin != nullptr &&
      f->C_Login(m.session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                 std::strlen(pin)) != CKR_OK) {
    m.error = "login failed";
    return m;
  }
  m.f = f;
  return m;
}

const Module& Fake() {
  static const Module m = Open("KV_FAKE_PKCS11", 1, nullptr);
  return m;
}

const Module& SoftHsm() {
  static const Module m = [] {
    const char* slot = std::getenv("KV_SOFTHSM2_SLOT");
    const char* pin = std::getenv("KV_SOFTHSM2_PIN");
    if (slot == nullptr || pin == nullptr) {
      Module none;
      none.error = "KV_SOFTHSM2_SLOT and KV_SOFTHSM2_PIN are not set";
      return none;
    }
    return Open("KV_SOFTHSM2_MODULE", std::strtoul(slot, nullptr, 10), pin);
  }();
  return m;
}

bool Usable(benchmark::State& state, const Module& m) {
  if (m.f != nullptr) return true;
  state.SkipWithError(m.error.c_str());
  return false;
}

void Fail(benchmark::State& state, CK_RV rv) {
  state.SkipWithError(("CKR " + std::to_string(rv)).c_str());
}

// The fake's no-op: the cost of the call itself.
void BM_FakeSeedRandom(benchmark::State& state) {
  const Module& m = Fake();
  if (!Usable(state, m)) return;
  CK_BYTE seed[1] = {0};
  for (auto _ : state) {
    CK_RV rv = m.f->C_SeedRandom(m.session, seed, sizeof seed);
    if (rv != CKR_OK) return Fail(state, rv);
  }
}
BENCHMARK(BM_FakeSeedRandom);

// Two calls per iteration: C_DigestInit and a one-part SHA-256 C_Digest of 64
// bytes. On the fake, the conversion of a mechanism and of three Buffers, and
// little else.
void Digest(benchmark::State& state, const Module& m) {
  if (!Usable(state, m)) return;
  CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
  CK_BYTE data[64] = {0};
  CK_BYTE out[32];
  for (auto _ : state) {
    CK_RV rv = m.f->C_DigestInit(m.session, &mechanism);
    CK_ULONG length = sizeof out;
    if (rv == CKR_OK) rv = m.f->C_Digest(m.session, data, sizeof data, out, &length);
    if (rv != CKR_OK) return Fail(state, rv);
    benchmark::DoNotOptimize(out);
  }
}

void BM_FakeDigest(benchmark::State& state) { Digest(state, Fake()); }
BENCHMARK(BM_FakeDigest);

void BM_SoftHsmGenerateRandom(benchmark::State& state) {
  const Module& m = SoftHsm();
  if (!Usable(state, m)) return;
  CK_BYTE out[32];
  for (auto _ : state) {
    CK_RV rv = m.f->C_GenerateRandom(m.session, out, sizeof out);
    if (rv != CKR_OK) return Fail(state, rv);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SoftHsmGenerateRandom);

void BM_SoftHsmDigest(benchmark::State& state) { Digest(state, SoftHsm()); }
BENCHMARK(BM_SoftHsmDigest);

}  // namespace

BENCHMARK_MAIN();
