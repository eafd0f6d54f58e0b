#!/usr/bin/env bash
# Requests per second of one route with and without the rate limiter, in one
# run: a Redis of its own, the bench server, then wrk in turns on GET /plain and
# GET /limited (each request from another client, see clients.lua), and the
# ratio of the medians.
#
#   bench/ratelimit/run.sh [build-dir] [rounds] [wrk arguments...]
#   (defaults: build/ci, 3 rounds, -t4 -c64 -d10s)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build=${1:-build/ci}
rounds=${2:-3}
shift 2 || shift $# || true
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-t4 -c64 -d10s)

bin="${build}/bench/ratelimit/ratelimit_bench_server"
[ -x "${bin}" ] || { echo "build it first: cmake --build ${build} --target ratelimit_bench_server" >&2; exit 1; }
work=$(mktemp -d /tmp/kolvarine-rl-bench.XXXXXX)
chmod 755 "${work}"
export KV_SERVICES="20-redis"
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

"${bin}" "${KV_TEST_REDIS_ADDR}" 0 >"${work}/out" 2>"${work}/log" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^port ' "${work}/out" && break
  sleep 0.05
done
port=$(awk '/^port /{print $2}' "${work}/out")
[ -n "${port}" ] || { echo "bench server did not start:" >&2; cat "${work}/log" >&2; exit 1; }

# shellcheck source=bench/ratelimit/rounds.sh
. bench/ratelimit/rounds.sh
compare_rounds "${rounds}" "http://127.0.0.1:${port}/plain" "http://127.0.0.1:${port}/limited"
