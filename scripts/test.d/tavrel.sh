#!/usr/bin/env bash
# Checks of the rule library beyond ctest, on the library built alone
# (tavrel/standalone):
#   1. its tests under ThreadSanitizer, among them many threads racing the first
#      evaluation of fresh abilities;
#   2. the loaders' fuzz target under AddressSanitizer and UndefinedBehaviorSanitizer
#      for a bounded time, with libFuzzer when clang provides it.
# Fails on the first failure. Build folders: build/tavrel-tsan, build/tavrel-fuzz
# (TAVREL_CHECK_BUILD overrides the parent folder).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
builds="${TAVREL_CHECK_BUILD:-${root}/build}"
jobs="${TAVREL_CHECK_JOBS:-${KV_JOBS:-$(nproc)}}"
fuzz_seconds="${TAVREL_FUZZ_SECONDS:-45}"

echo "-- tavrel: tests under ThreadSanitizer"
cmake -S tavrel/standalone -B "${builds}/tavrel-tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "${builds}/tavrel-tsan" -j "${jobs}" --target tavrel_test
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "${builds}/tavrel-tsan/tavrel/tavrel_test" --gtest_brief=1

echo "-- tavrel: fuzzing the loaders"
# libFuzzer comes with clang. clang itself builds the target when it can compile
# the library (it needs std::expected); otherwise g++ builds it and links
# clang's libFuzzer archive; without clang a plain driver mutates the corpus.
# TAVREL_FUZZ_ENGINE=replay forces the plain driver.
engine="${TAVREL_FUZZ_ENGINE:-replay}"
runtime=""
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
compilers=()
if [ -z "${TAVREL_FUZZ_ENGINE:-}" ] && command -v clang++ >/dev/null 2>&1; then
  probe="$(mktemp -d)"
  printf '#include <expected>\nstd::expected<int, int> f() { return 1; }\nint main() { return *f() - 1; }\n' \
    >"${probe}/probe.cc"
  if clang++ -std=c++2b -fsanitize=fuzzer-no-link -c "${probe}/probe.cc" -o "${probe}/probe.o" \
    2>/dev/null; then
    engine=clang
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    # g++ holds the build to its warnings; clang's own are not a reason to skip fuzzing.
    compilers+=(-DTAVREL_WERROR=OFF)
  else
    runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
    if [ -n "${runtime}" ] && [ -f "${runtime}" ]; then engine=gcc; fi
  fi
  rm -rf "${probe}"
fi
echo "fuzz engine: ${engine}"

fuzz_build="${builds}/tavrel-fuzz"
cmake -S tavrel/standalone -B "${fuzz_build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${compilers[@]}" -DTAVREL_FUZZ=ON -DTAVREL_FUZZ_ENGINE="${engine}" \
  -DTAVREL_FUZZ_RUNTIME="${runtime}" \
  -DCMAKE_C_FLAGS="${sanitize}" -DCMAKE_CXX_FLAGS="${sanitize}" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "${fuzz_build}" -j "${jobs}" --target tavrel_load_fuzzer
fuzzer="${fuzz_build}/tavrel/tavrel_load_fuzzer"

# shellcheck source=scripts/fuzz-run.sh
. scripts/fuzz-run.sh
kv_fuzz "${engine}" "${fuzzer}" "${fuzz_seconds}" tavrel/fuzz/load_fuzzer.dict tavrel/fuzz/corpus
echo "-- tavrel: checks passed"
