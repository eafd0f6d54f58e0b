#!/usr/bin/env bash
# Runs the addon benchmark: the direct C calls (Google Benchmark), then the
# same calls through the addon under Node.js, against the fake module and a
# fresh SoftHSM2 token in a temporary folder; each with the modules initialised
# with CKF_OS_LOCKING_OK ("locking") and with no flags ("plain").
#   bench/pkcs11-addon/run.sh [build dir, default build/ci]
# KV_PKCS11_ADDON_BASELINE names another build of pkcs11.node (of an earlier
# commit, say) to measure in the same run, in turns with this one; report.mjs
# then gives this build's figures as ratios to the baseline's (the baseline's
# callback calls with locking only).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-${root}/build/ci}" && pwd)"
softhsm="${KV_SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}"

work=$(mktemp -d /tmp/kv-pkcs11-bench.XXXXXX)
trap 'rm -rf "${work}"' EXIT
mkdir "${work}/tokens"
printf 'directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n' \
  "${work}/tokens" >"${work}/softhsm2.conf"
export SOFTHSM2_CONF="${work}/softhsm2.conf"
# A throw-away token: its PIN is made here and lives only as long as the folder.
pin=$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')
so_pin=$(od -An -N8 -tx8 /dev/urandom | tr -d ' \n')
slot=$(softhsm2-util --init-token --free --label kv-bench --so-pin "${so_pin}" --pin "${pin}" |
  sed -n 's/.*reassigned to slot \([0-9]*\).*/\1/p')

export KV_FAKE_PKCS11="${build}/pkcs11-addon/test/libkv_fake_pkcs11.so"
export KV_PKCS11_ADDON="${build}/pkcs11-addon/pkcs11.node"
export KV_SOFTHSM2_MODULE="${softhsm}" KV_SOFTHSM2_SLOT="${slot}" KV_SOFTHSM2_PIN="${pin}"

bench="${root}/bench/pkcs11-addon"
# The direct calls run before and after the addon's, so that the best of them
# is not one disturbed moment's figure.
direct() {
  for mode in locking plain; do
    KV_PKCS11_INIT="${mode}" "${build}/bench/pkcs11-addon/pkcs11_addon_direct_bench" \
      --benchmark_min_time=0.2 --benchmark_repetitions=5 \
      --benchmark_out="${work}/direct-${mode}-$1.json" --benchmark_out_format=json >/dev/null
  done
}
direct first
for mode in locking plain; do
  KV_PKCS11_INIT="${mode}" node "${bench}/addon_bench.mjs" "${work}/addon-${mode}.json"
done
direct last
node "${bench}/report.mjs" "${work}"
