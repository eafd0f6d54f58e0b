#!/usr/bin/env bash
# Queue throughput against redis-benchmark of the same commands, in one run.
#   bench/queue/run.sh [build-dir] [tasks]     (default: build/ci 20000)
# Uses the Redis of KV_TEST_REDIS_ADDR, or starts one of its own (scripts/services.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build=${1:-build/ci}
tasks=${2:-20000}
bin="${build}/bench/queue/queue_throughput"
[ -x "${bin}" ] || { echo "build it first: cmake --build ${build} --target queue_throughput" >&2; exit 1; }
if [ -z "${KV_TEST_REDIS_ADDR:-}" ]; then
  dir=$(mktemp -d /tmp/kv-queue-bench.XXXXXX)
  trap 'KV_SERVICES=20-redis "${root}/scripts/services.sh" stop "${dir}"; rm -rf "${dir}"' EXIT
  KV_SERVICES=20-redis "${root}/scripts/services.sh" start "${dir}"
  # shellcheck source=/dev/null
  . "${dir}/env"
fi
"${bin}" "${tasks}"
