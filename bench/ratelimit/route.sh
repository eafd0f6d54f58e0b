#!/usr/bin/env bash
# Requests per second of the real project-creation route (a user token, the
# demo callers of scripts/seed-demo.sh) with and without the rate limiter, in
# one run: two kolvarine-api processes on one PostgreSQL and Redis of the
# script's own, both in production mode behind trusted proxy headers, one with
# RATE_LIMIT_ENABLED. wrk loads them in turns, each request from another client
# (clients.lua), and the ratio of the medians is printed.
#
#   bench/ratelimit/route.sh [build-dir] [rounds] [wrk arguments...]
#   (defaults: build/ci, 3 rounds, -t4 -c64 -d10s)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build=${1:-build/ci}
rounds=${2:-3}
shift 2 || shift $# || true
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-t4 -c64 -d10s)
for bin in cmd/kolvarine/kolvarine-api cmd/kolvarine-demo-auth/kolvarine-demo-auth; do
  [ -x "${build}/${bin}" ] || { echo "build it first: ${build}/${bin}" >&2; exit 1; }
done

work=$(mktemp -d /tmp/kolvarine-rl-route.XXXXXX)
chmod 755 "${work}"
export KV_DATA_DIR="${work}" KV_SERVICES="10-postgres 20-redis" KV_LOCAL_DB_NAME=kolvarine_bench
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -TERM "${pid}" 2>/dev/null || true
    wait "${pid}" 2>/dev/null || true
  done
  scripts/services.sh stop "${work}" >/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
scripts/services.sh start "${work}" >/dev/null
# shellcheck source=/dev/null
. "${work}/env"
# shellcheck source=/dev/null
. scripts/dev-env.sh
scripts/seed-demo.sh >/dev/null
"${build}/cmd/kolvarine-demo-auth/kolvarine-demo-auth" "${work}/tokens"
KV_AUTHORIZATION="$(sed -n "s/^user: Authorization: //p" "${work}/tokens")"
export KV_AUTHORIZATION

# Starts kolvarine-api with RATE_LIMIT_ENABLED=$1 on a free port; prints the port.
start() {
  local port=40600
  while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null || [ "${port}" = "${taken:-}" ]; do
    port=$((port + 1))
  done
  NODE_ENV=production TRUST_PROXY_HEADERS=true RATE_LIMIT_ENABLED="$1" PORT="${port}" \
    "${build}/cmd/kolvarine/kolvarine-api" >"${work}/server-$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    curl -fs "http://127.0.0.1:${port}/api/v1/platform/projects/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -fs "http://127.0.0.1:${port}/api/v1/platform/projects/health" >/dev/null ||
    { echo "kolvarine-api did not start:" >&2; cat "${work}/server-$1.log" >&2; exit 1; }
  taken=${port}
}
start true
limited_port=${taken}
start false
plain_port=${taken}
# The limited one must answer with the limit headers, the other without.
curl -fs -o /dev/null -D - -X POST -H "Authorization: ${KV_AUTHORIZATION}" \
  -H 'Content-Type: application/json' -d '{"name":"n","orgId":"o"}' \
  "http://127.0.0.1:${limited_port}/api/v1/platform/projects" | grep -qi '^X-RateLimit-Limit: 200' ||
  { echo "the limited server did not limit" >&2; exit 1; }

# shellcheck source=bench/ratelimit/rounds.sh
. bench/ratelimit/rounds.sh
base=/api/v1/platform/projects
compare_rounds "${rounds}" "http://127.0.0.1:${plain_port}${base}" \
  "http://127.0.0.1:${limited_port}${base}"
