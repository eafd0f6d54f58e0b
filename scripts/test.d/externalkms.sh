#!/usr/bin/env bash
# Fuzzes the external key providers' input readers (provider inputs, STS XML,
# shared credential files, URL and key-name checks, base64) for a bounded time
# under AddressSanitizer and UndefinedBehaviorSanitizer, with libFuzzer's
# archive from clang when there is one (fed by g++'s coverage hooks), else with
# the rule library's plain replay driver. Build folder: build/externalkms-fuzz.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build="${root}/build/externalkms-fuzz"
jobs="${KV_JOBS:-$(nproc)}"
fuzz_seconds="${EXTERNALKMS_FUZZ_SECONDS:-30}"
src=internal/ee/services/externalkms/fuzz

runtime=""
if command -v clang++ >/dev/null 2>&1; then
  candidate="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a"
  if [ -f "${candidate}" ]; then runtime="${candidate}"; fi
fi
echo "-- externalkms: fuzzing the input readers (${runtime:+libFuzzer}${runtime:-replay})"
cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARINE_SANITIZE=ON \
  -DKOLVARINE_BENCHMARKS=OFF -DKOLVARINE_FUZZ=ON -DKOLVARINE_FUZZ_RUNTIME="${runtime}" >/dev/null
cmake --build "${build}" -j "${jobs}" --target externalkms_fuzzer
fuzzer="${build}/internal/ee/services/externalkms/externalkms_fuzzer"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ -z "${runtime}" ]; then
  "${fuzzer}" 200000 "${RANDOM}" "${src}/inputs_fuzzer.dict" "${src}/corpus"
else
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  scratch="$(mktemp -d)"
  trap 'rm -rf "${scratch}"' EXIT
  "${fuzzer}" -max_total_time="${fuzz_seconds}" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="${src}/inputs_fuzzer.dict" -use_value_profile=1 -print_final_stats=1 \
    -artifact_prefix="${scratch}/" "${scratch}" "${src}/corpus" ||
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
echo "-- externalkms: checks passed"
