#!/usr/bin/env bash
# Fuzzes the token parsing (internal/services/auth/fuzz) for a bounded time under
# AddressSanitizer and UndefinedBehaviorSanitizer: libFuzzer from clang's archive,
# fed by g++'s coverage hooks, when clang provides it; otherwise a plain driver
# that mutates the corpus. Build folder: build/auth-fuzz.
# AUTH_FUZZ_SECONDS (default 30) bounds the run; AUTH_FUZZ_ENGINE=replay forces the
# plain driver.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
jobs="${KV_JOBS:-$(nproc)}"
seconds="${AUTH_FUZZ_SECONDS:-30}"
dir=internal/services/auth/fuzz

engine="${AUTH_FUZZ_ENGINE:-}"
runtime=""
if [ -z "${engine}" ]; then
  engine=replay
  if command -v clang++ >/dev/null 2>&1; then
    runtime="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
    [ -f "${runtime}" ] && engine=gcc
  fi
fi
echo "-- auth: fuzzing the token parsing (engine: ${engine})"

build=build/auth-fuzz
cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARINE_SANITIZE=ON \
  -DKOLVARINE_BENCHMARKS=OFF -DKOLVARINE_AUTH_FUZZ=ON -DKOLVARINE_FUZZ_ENGINE="${engine}" \
  -DKOLVARINE_FUZZ_RUNTIME="${runtime}" >/dev/null
cmake --build "${build}" -j "${jobs}" --target auth_token_fuzzer
fuzzer="${build}/${dir}/auth_token_fuzzer"

# shellcheck source=scripts/fuzz-run.sh
. scripts/fuzz-run.sh
kv_fuzz "${engine}" "${fuzzer}" "${seconds}" "${dir}/token_fuzzer.dict" "${dir}/corpus"
echo "-- auth: fuzzing passed"
