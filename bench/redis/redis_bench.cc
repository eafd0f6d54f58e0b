// The client's cost per command against a real server: one command, a
// pipeline of 100, a transaction, KeyStore calls, and the cluster client.
// Run: . DIR/env (scripts/services.sh start DIR), then build/.../redis_bench.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "internal/database/redis/client.h"
#include "internal/keystore/keystore.h"

namespace kolvarine::redis {
namespace {

// An unset variable and an empty one both come back as "", so callers need only one empty() test.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Makes a new client on each call, so benchmarks call it before their timed loop. A null return
// means the state already carries the error, and the caller has only to return.
std::shared_ptr<Client> Standalone(benchmark::State& state) {
  std::string addr = Env("KV_TEST_REDIS_ADDR");
  if (addr.empty()) {
    state.SkipWithError("KV_TEST_REDIS_ADDR is not set");
    return nullptr;
  }
  auto c = NewClient(addr, ClientOptions{});
  if (!c) {
    state.SkipWithError(c.error().Text().c_str());
    return nullptr;
  }
  return std::shared_ptr<Client>(std::move(*c));
}

// range(0) is the value's length in bytes: 16, 4096 and 1 << 20 (1 MiB). Each iteration counts as
// two items, and the value crosses once each way, so the 16-byte run counts 32 bytes per
// iteration.
void BM_SetGet(benchmark::State& state) {
  auto client = Standalone(state);
  if (!client) return;
  auto ctx = context::Context::Background();
  const std::string value(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    if (!client->Do(ctx, {"SET", "kv-bench:v", value})) state.SkipWithError("SET failed");
    auto r = client->Do(ctx, {"GET", "kv-bench:v"});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 2);
  state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
// Wall-clock time is what counts here: a thread waiting for the server's reply uses almost no CPU
// time.
BENCHMARK(BM_SetGet)->Arg(16)->Arg(4096)->Arg(1 << 20)->UseRealTime();

void BM_Pipeline100(benchmark::State& state) {
  auto client = Standalone(state);
  if (!client) return;
  auto ctx = context::Context::Background();
  std::vector<Args> cmds;
  // Built once, outside the timing: keys kv-bench:n0 to kv-bench:n99. INCRBY creates a missing
  // key, so nothing has to be set up first.
  for (int i = 0; i < 100; ++i) cmds.push_back({"INCRBY", "kv-bench:n" + std::to_string(i), "1"});
  for (auto _ : state) {
    auto r = client->Pipeline(ctx, cmds);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_Pipeline100)->UseRealTime();

void BM_Transaction(benchmark::State& state) {
  auto client = Standalone(state);
  if (!client) return;
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    // EXPIRE is renewed on every pass, so the key goes away 180 seconds after the last one. The
    // pair counts as one item.
    auto r = client->Transaction(
        ctx, {{"INCRBY", "kv-bench:tx", "1"}, {"EXPIRE", "kv-bench:tx", "180"}});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Transaction)->UseRealTime();

void BM_KeyStoreSetWithExpiryAndGet(benchmark::State& state) {
  auto client = Standalone(state);
  if (!client) return;
  keystore::KeyStore store(client);
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    (void)store.SetItemWithExpiry(ctx, "kv-bench:ks", std::chrono::seconds(60), "v");
    auto r = store.GetItem(ctx, "kv-bench:ks");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyStoreSetWithExpiryAndGet)->UseRealTime();

// Many threads sharing one client: the connection pool under contention.
void BM_SharedClientGet(benchmark::State& state) {
  // Static, so that all threads of a run use one client. Thread 0 assigns it before its loop; the
  // others may read it only inside theirs, because the library holds every thread at the loop's
  // start until all have arrived.
  static std::shared_ptr<Client> shared;
  if (state.thread_index() == 0) {
    shared = Standalone(state);
    if (shared) (void)shared->Do(context::Context::Background(), {"SET", "kv-bench:k", "small"});
  }
  auto ctx = context::Context::Background();
  for (auto _ : state) {
    // When thread 0 could not connect, only its own state holds the error; the other threads find
    // null here and stop.
    if (!shared) break;
    auto r = shared->Do(ctx, {"GET", "kv-bench:k"});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedClientGet)->Threads(1)->Threads(8)->UseRealTime();

void BM_ClusterMGet20(benchmark::State& state) {
  std::string addrs = Env("KV_TEST_REDIS_CLUSTER_ADDRS");
  if (addrs.empty()) {
    state.SkipWithError("KV_TEST_REDIS_CLUSTER_ADDRS is not set");
    return;
  }
  ClusterOptions opts;
  // Takes the first address of a comma-separated list. With no comma, find gives npos and substr
  // keeps the whole string.
  opts.addrs = {addrs.substr(0, addrs.find(','))};
  auto client = NewClusterClient(opts);
  if (!client) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  auto ctx = context::Context::Background();
  Args mget{"MGET"};
  // Without a {tag} in the names, the keys hash to different slots, and a cluster node refuses a
  // single MGET across slots.
  for (int i = 0; i < 20; ++i) mget.push_back("kv-bench:c" + std::to_string(i));  // several slots
  for (auto _ : state) {
    auto r = (*client)->Do(ctx, mget);
    benchmark::DoNotOptimize(r);
  }
  // One item is a whole MGET of 20 keys, not one key.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClusterMGet20)->UseRealTime();

}  // namespace
}  // namespace kolvarine::redis

BENCHMARK_MAIN();
