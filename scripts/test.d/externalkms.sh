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

# shellcheck source=scripts/fuzz-run.sh
. scripts/fuzz-run.sh
kv_fuzz "${runtime:-replay}" "${fuzzer}" "${fuzz_seconds}" "${src}/inputs_fuzzer.dict" "${src}/corpus"
echo "-- externalkms: checks passed"
