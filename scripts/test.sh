#!/usr/bin/env bash
# Installs what is missing, builds everything twice (a normal build with warnings as
# errors, and one with AddressSanitizer and UndefinedBehaviorSanitizer), starts the
# test servers on loopback ports in a temporary folder, runs every test in both
# builds, and stops the servers again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
fi

# KV_JOBS limits the parallel build and test jobs (default: every core).
jobs="${KV_JOBS:-$(nproc)}"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOLVARINE_WERROR=ON
cmake --build build/ci -j "${jobs}"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOLVARINE_WERROR=ON \
  -DKOLVARINE_SANITIZE=ON -DKOLVARINE_BENCHMARKS=OFF
cmake --build build/asan -j "${jobs}"

services_dir=$(mktemp -d /tmp/kolvarine-test.XXXXXX)
chmod 755 "${services_dir}"
cleanup() {
  scripts/services.sh stop "${services_dir}" || true
  rm -rf "${services_dir}"
}
trap cleanup EXIT
scripts/services.sh start "${services_dir}"
# shellcheck source=/dev/null
. "${services_dir}/env"

echo "== tests (normal build)"
ctest --test-dir build/ci -j "${jobs}" --output-on-failure --timeout 300

echo "== tests (sanitizer build)"
# Tests that load native code into another program (Node.js, the PAM library) are
# labelled no-sanitize: the sanitizer runtime must come first in a process.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j "${jobs}" --output-on-failure --timeout 600 -LE no-sanitize
# Further checks of single packages (other sanitizers, fuzzing, the addon under
# Node.js): one script each in scripts/test.d, run with the test servers up.
for step in scripts/test.d/*.sh; do
  [ -e "${step}" ] || continue
  echo "== ${step}"
  bash "${step}"
done
echo "== all tests passed"
