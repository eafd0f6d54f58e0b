#!/usr/bin/env bash
# wrk against the real kolvarine-api on the projects health route: the whole
# process as it runs in production (global chain, request log lines, Beast
# server), with a PostgreSQL and Redis of its own on loopback ports.
#
#   bench/e2e/wrk.sh [path/to/kolvarine-api] [wrk arguments...]
#
# Defaults: build/bench/cmd/kolvarine/kolvarine-api (built here when missing, in
# Release) and "-t4 -c64 -d10s". The log goes to /dev/null; LOG_LEVEL=error
# benchmarks without the request log lines.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"

binary=${1:-}
[ $# -gt 0 ] && shift
if [ -z "${binary}" ]; then
  binary=build/bench/cmd/kolvarine/kolvarine-api
  if [ ! -x "${binary}" ]; then
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVARINE_BENCHMARKS=OFF >/dev/null
    cmake --build build/bench --target kolvarine-api -j "${KV_JOBS:-3}"
  fi
fi
wrk_args=("$@")
[ ${#wrk_args[@]} -eq 0 ] && wrk_args=(-t4 -c64 -d10s)

work=$(mktemp -d /tmp/kolvarine-bench.XXXXXX)
chmod 755 "${work}"
export KV_DATA_DIR="${work}" KV_SERVICES="10-postgres 20-redis" KV_LOCAL_DB_NAME=kolvarine_bench
server_pid=
cleanup() {
  if [ -n "${server_pid}" ]; then
    kill -TERM "${server_pid}" 2>/dev/null || true
    wait "${server_pid}" 2>/dev/null || true
  fi
  scripts/services.sh stop "${work}" >/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
scripts/services.sh start "${work}" >/dev/null
# shellcheck source=/dev/null
. "${work}/env"
# A loopback port nobody listens on.
port=40400
while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; do port=$((port + 1)); done
export PORT="${port}"
# shellcheck source=/dev/null
. scripts/dev-env.sh
scripts/seed-demo.sh >/dev/null

"${binary}" >/dev/null 2>&1 &
server_pid=$!
url="http://127.0.0.1:${port}/api/v1/platform/projects/health"
for _ in $(seq 1 100); do
  curl -fs "${url}" >/dev/null 2>&1 && break
  sleep 0.1
done
curl -fs "${url}" >/dev/null
echo "wrk ${wrk_args[*]} ${url} (LOG_LEVEL=${LOG_LEVEL})"
wrk "${wrk_args[@]}" --latency "${url}"
