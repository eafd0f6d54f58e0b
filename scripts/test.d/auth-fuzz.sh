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

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ "${engine}" = replay ]; then
  "${fuzzer}" 200000 "${RANDOM}" "${dir}/token_fuzzer.dict" "${dir}/corpus"
else
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  scratch="$(mktemp -d)"
  trap 'rm -rf "${scratch}"' EXIT
  "${fuzzer}" -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="${dir}/token_fuzzer.dict" -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="${scratch}/" "${scratch}" "${dir}/corpus" ||
    {
      status=$?
      for artifact in "${scratch}"/crash-* "${scratch}"/leak-* "${scratch}"/timeout-* \
        "${scratch}"/oom-*; do
        [ -e "${artifact}" ] || continue
        echo "failing input ${artifact}:"
        base64 "${artifact}"
      done
      exit "${status}"
    }
fi
echo "-- auth: fuzzing passed"
