#!/usr/bin/env bash
# Runs the addon benchmark: the direct C calls (Google Benchmark), then the
# same calls through the addon under Node.js, against the fake module and a
# fresh SoftHSM2 token in a temporary folder.
#   bench/pkcs11-addon/run.sh [build dir, default build/ci]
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

"${build}/bench/pkcs11-addon/pkcs11_addon_direct_bench" --benchmark_min_time=0.2 --benchmark_repetitions=5 \
  --benchmark_out="${work}/direct.json" --benchmark_out_format=json
node "${root}/bench/pkcs11-addon/addon_bench.mjs" "${work}/direct.json"
