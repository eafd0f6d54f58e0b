#!/usr/bin/env bash
# Requests per second of a real limited route (a user token, the demo callers
# of scripts/seed-demo.sh) with and without the rate limiter, in one run: two
# kolvarine-api processes on one PostgreSQL and Redis of the script's own, both
# in production mode behind trusted proxy headers, one with
# RATE_LIMIT_ENABLED. wrk loads them in turns, each request from another client
# (clients.lua); each run prints req/s, the server's CPU time and context
# switches per request, and the medians end with the ratio limited over without.
#
#   bench/ratelimit/route.sh [build-dir] [rounds] [wrk arguments...]
#   (defaults: build/ci, 3 rounds, -t4 -c64 -d10s)
#
# Settings:
#   KV_BENCH_ROUTE     projects (default): POST /api/v1/platform/projects;
#                      secret: GET /api/v4/secrets/DB_HOST of the demo project;
#                      list: GET /api/v4/secrets of the demo project, recursive.
#                      The secret routes need kolvarine-seed built (the demo
#                      secrets are written with it).
#   KV_BENCH_BASELINE  another kolvarine-api binary (a build of main, say): it
#                      runs as a second pair, without and limited, in the same
#                      rounds on the same databases.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build=${1:-build/ci}
rounds=${2:-3}
shift 2 || shift $# || true
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-t4 -c64 -d10s)
route=${KV_BENCH_ROUTE:-projects}
case "${route}" in
  projects) path=/api/v1/platform/projects method=POST limit=200 ;;
  secret) path="/api/v4/secrets/DB_HOST?projectId=demo-project&environment=dev" method=GET limit=60 ;;
  list) path="/api/v4/secrets?projectId=demo-project&environment=dev&recursive=true" method=GET limit=60 ;;
  *) echo "KV_BENCH_ROUTE: projects, secret or list" >&2; exit 1 ;;
esac
bins=(cmd/kolvarine/kolvarine-api cmd/kolvarine-demo-auth/kolvarine-demo-auth)
[ "${method}" = POST ] || bins+=(cmd/kolvarine-seed/kolvarine-seed)
for bin in "${bins[@]}"; do
  [ -x "${build}/${bin}" ] || { echo "build it first: ${build}/${bin}" >&2; exit 1; }
done
api="${build}/cmd/kolvarine/kolvarine-api"
baseline=${KV_BENCH_BASELINE:-}
[ -z "${baseline}" ] || [ -x "${baseline}" ] || { echo "not a program: ${baseline}" >&2; exit 1; }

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
if [ "${method}" = GET ]; then
  KV_SEED_BIN="${build}/cmd/kolvarine-seed/kolvarine-seed" scripts/seed-demo.sh >/dev/null
else
  scripts/seed-demo.sh >/dev/null
fi
"${build}/cmd/kolvarine-demo-auth/kolvarine-demo-auth" "${work}/tokens"
KV_AUTHORIZATION="$(sed -n "s/^user: Authorization: //p" "${work}/tokens")"
export KV_AUTHORIZATION

export KV_BENCH_METHOD="${method}"

# Starts the kolvarine-api $2 (default: this build's) with RATE_LIMIT_ENABLED=$1
# on a free port, below Linux's ephemeral range (32768 and up), where the
# benchmark's own outgoing connections cannot be holding it; its port in
# `taken`, its pid in `started`.
start() {
  local port=20600 bin=${2:-${api}}
  while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null || [[ " ${ports_taken:-} " == *" ${port} "* ]]; do
    port=$((port + 1))
  done
  NODE_ENV=production TRUST_PROXY_HEADERS=true RATE_LIMIT_ENABLED="$1" PORT="${port}" \
    "${bin}" >"${work}/server-${port}.log" 2>&1 &
  started=$!
  pids+=("${started}")
  for _ in $(seq 1 600); do
    curl -fs "http://127.0.0.1:${port}/api/v1/platform/projects/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -fs "http://127.0.0.1:${port}/api/v1/platform/projects/health" >/dev/null ||
    { echo "kolvarine-api did not start:" >&2; cat "${work}/server-${port}.log" >&2; exit 1; }
  taken=${port}
  ports_taken="${ports_taken:-} ${port}"
}

# One request of the route to port $1; prints the answer's headers.
probe() {
  if [ "${method}" = POST ]; then
    curl -fs -o /dev/null -D - -X POST -H "Authorization: ${KV_AUTHORIZATION}" \
      -H 'Content-Type: application/json' -d '{"name":"n","orgId":"o"}' \
      "http://127.0.0.1:$1${path}"
  else
    curl -fs -o /dev/null -D - -H "Authorization: ${KV_AUTHORIZATION}" "http://127.0.0.1:$1${path}"
  fi
}

# A pair of servers of binary $2 named $1: without the limiter, then with it.
# The limited one must answer with the limit headers, the other without.
servers=()
start_pair() {
  start false "$2"
  probe "${taken}" >"${work}/probe" || { echo "$1: the route failed" >&2; exit 1; }
  if grep -qi '^X-RateLimit-Limit' "${work}/probe"; then
    echo "$1: the server without the limiter limited" >&2
    exit 1
  fi
  servers+=("$1-without=${started}=http://127.0.0.1:${taken}${path}")
  start true "$2"
  probe "${taken}" | grep -qi "^X-RateLimit-Limit: ${limit}" ||
    { echo "$1: the limited server did not limit" >&2; exit 1; }
  servers+=("$1-limited=${started}=http://127.0.0.1:${taken}${path}")
}
start_pair this "${api}"
[ -z "${baseline}" ] || start_pair baseline "${baseline}"

# shellcheck source=bench/ratelimit/rounds.sh
. bench/ratelimit/rounds.sh
echo "route: ${method} ${path}"
compare_servers "${rounds}" "${servers[@]}"
