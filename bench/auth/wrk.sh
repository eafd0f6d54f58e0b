#!/usr/bin/env bash
# Requests per second and p99 latency of the authenticated project-creation route
# with each token kind (user session, machine identity, service token), against
# the health route in the same run: the real kolvarine-api with a PostgreSQL and
# Redis of its own, the demo callers seeded and their tokens made by
# kolvarine-demo-auth. Rounds alternate the routes; the medians and their ratio to
# the health route are printed at the end.
#
#   bench/auth/wrk.sh [build-dir] [rounds] [wrk arguments...]
#   (defaults: build/bench, built here in Release when missing; 3 rounds;
#   -t4 -c64 -d10s)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build=${1:-build/bench}
rounds=${2:-3}
shift 2 || shift $# || true
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-t4 -c64 -d10s)

if [ ! -x "${build}/cmd/kolvarine/kolvarine-api" ] ||
  [ ! -x "${build}/cmd/kolvarine-demo-auth/kolvarine-demo-auth" ]; then
  cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVARINE_BENCHMARKS=OFF >/dev/null
  cmake --build "${build}" --target kolvarine-api kolvarine-demo-auth -j "${KV_JOBS:-3}"
fi

work=$(mktemp -d /tmp/kolvarine-auth-bench.XXXXXX)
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
port=40500
while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; do port=$((port + 1)); done
export PORT="${port}"
# shellcheck source=/dev/null
. scripts/dev-env.sh
scripts/seed-demo.sh >/dev/null
"${build}/cmd/kolvarine-demo-auth/kolvarine-demo-auth" "${work}/tokens"

base="http://127.0.0.1:${port}/api/v1/platform/projects"
start_server() {
  "${build}/cmd/kolvarine/kolvarine-api" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -fs "${base}/health" >/dev/null 2>&1 && break
    sleep 0.1
  done
  curl -fs "${base}/health" >/dev/null
}
stop_server() {
  kill -TERM "${server_pid}" 2>/dev/null || true
  wait "${server_pid}" 2>/dev/null || true
  server_pid=
}
psql_db() {
  psql -X -q -v ON_ERROR_STOP=1 -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" \
    -U "${KV_TEST_PG_USER}" -d "${KV_LOCAL_DB_NAME}" "$@"
}
export PGPASSWORD="${KV_TEST_PG_PASSWORD}"
header_of() { sed -n "s/^$1: //p" "${work}/tokens"; }

# The statements one request of each token kind sends, from PostgreSQL's own log,
# as pgbench scripts: the database's own limit for that kind is the reference a
# kind's rate is bounded by (every request must read its token's rows).
token_kinds=(user identity service)
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} SET log_min_duration_statement = 0" >/dev/null
start_server
pg_log="${work}/pg/server.log"
post_as() {
  curl -fs -o /dev/null -H "$(header_of "$1")" -H 'Content-Type: application/json' \
    -d '{"name":"p","orgId":"6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f"}' "${base}"
}
for kind in "${token_kinds[@]}"; do
  post_as "${kind}"  # warm: connections opened, statements prepared
  offset=$(stat -c %s "${pg_log}")
  post_as "${kind}"
  sleep 0.5
  tail -c +"$((offset + 1))" "${pg_log}" >"${work}/${kind}.log"
  python3 bench/secretmanager/bench_data.py pgbench "${work}/${kind}.log" >"${work}/${kind}.sql"
  if [ ! -s "${work}/${kind}.sql" ]; then
    echo "wrk.sh: no statement of a ${kind} request in PostgreSQL's log" >&2
    exit 1
  fi
done
stop_server
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} RESET log_min_duration_statement" >/dev/null
start_server

# wrk's connection count: pgbench replays at that many clients, and at the
# server's pool size (10 connections), which no request can go beyond.
clients=64
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
  -c) clients=${args[i + 1]} ;;
  -c*) clients=${args[i]#-c} ;;
  --connections=*) clients=${args[i]#*=} ;;
  esac
done
pool_clients=$((clients < 10 ? clients : 10))
seconds=5
measure_pgbench() {  # kind clients: transactions (one request's statements) per second
  pgbench -n -M prepared -f "${work}/$1.sql" -c "$2" -j "$(($2 < 4 ? $2 : 4))" -T "${seconds}" \
    -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" -U "${KV_TEST_PG_USER}" \
    "${KV_LOCAL_DB_NAME}" 2>/dev/null | awk '/^tps = / {print $3}'
}

# CPU time in clock ticks of the server, and of PostgreSQL (the postmaster and
# its backends: the pool keeps its connections, so they outlive a round).
pg_pid=$(cat "${work}/postgres.pid")
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
pg_ticks() {
  local t=0 p
  for p in "${pg_pid}" $(pgrep -P "${pg_pid}"); do t=$((t + $(ticks "${p}"))); done
  echo "${t}"
}
tick_us=$((1000000 / $(getconf CLK_TCK)))

# wrk on one kind: "health", "none" (the same POST without a token: the 401 of
# the route's own stages, no database, the cost of a route that may block) or a
# token kind of the tokens file. Prints "<req/s> <p99 in ms> <server CPU us per
# request> <PostgreSQL CPU us per request>": the CPU figures hold up better than
# the rate on a busy machine.
measure() {
  local kind=$1 out="${work}/wrk" s0 p0
  s0=$(ticks "${server_pid}")
  p0=$(pg_ticks)
  if [ "${kind}" = health ]; then
    wrk "${args[@]}" --latency "${base}/health" >"${out}"
  else
    KV_AUTHORIZATION="$(sed -n "s/^${kind}: Authorization: //p" "${work}/tokens")" \
      wrk "${args[@]}" --latency -s bench/auth/post.lua "${base}" >"${out}"
  fi
  if [ "${kind}" != none ] && grep -q 'Non-2xx' "${out}"; then
    echo "${kind} answered other than 2xx:" >&2
    cat "${out}" >&2
    exit 1
  fi
  awk -v s=$(($(ticks "${server_pid}") - s0)) -v p=$(($(pg_ticks) - p0)) -v t="${tick_us}" \
    '/ requests in /{n=$1}
     /^Requests\/sec:/{rps=$2}
     / 99%/{v=$2; if (v ~ /us$/) ms=v/1000; else if (v ~ /ms$/) ms=v+0; else ms=v*1000}
     END{printf "%s %.2f %.1f %.1f\n", rps, ms, s*t/n, p*t/n}' "${out}"
}
kinds=(health none "${token_kinds[@]}")
declare -A rps p99 cpu pg db dbpool
for r in $(seq "${rounds}"); do
  line="round ${r}:"
  for kind in "${kinds[@]}"; do
    read -r x y c d < <(measure "${kind}")
    rps[${kind}]+="${x} "
    p99[${kind}]+="${y} "
    cpu[${kind}]+="${c} "
    pg[${kind}]+="${d} "
    line+=" ${kind} ${x} req/s (p99 ${y} ms);"
  done
  echo "${line}"
  line="round ${r}, pgbench at ${clients} / ${pool_clients} clients:"
  for kind in "${token_kinds[@]}"; do
    x=$(measure_pgbench "${kind}" "${clients}")
    y=$(measure_pgbench "${kind}" "${pool_clients}")
    db[${kind}]+="${x} "
    dbpool[${kind}]+="${y} "
    line+=" ${kind} ${x} / ${y};"
  done
  echo "${line}"
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
health=$(median "${rps[health]}")
for kind in "${kinds[@]}"; do
  m=$(median "${rps[${kind}]}")
  awk -v k="${kind}" -v m="${m}" -v h="${health}" -v p="$(median "${p99[${kind}]}")" \
    -v c="$(median "${cpu[${kind}]}")" -v d="$(median "${pg[${kind}]}")" \
    'BEGIN{printf "median %-8s %10.0f req/s  p99 %7.2f ms  ratio to health %.2f  CPU us/request: server %.0f, PostgreSQL %.0f\n", k, m, p, m/h, c, d}'
done
# The database's own limit per token kind: pgbench replaying the kind's
# statements, at wrk's clients and at the pool's size, and what that limit is as a
# share of the health route's rate (no server can answer the kind faster).
for kind in "${token_kinds[@]}"; do
  awk -v k="${kind}" -v a="$(median "${db[${kind}]}")" -v b="$(median "${dbpool[${kind}]}")" \
    -v m="$(median "${rps[${kind}]}")" -v h="${health}" -v c="${clients}" -v pc="${pool_clients}" \
    'BEGIN{printf "median %-8s PostgreSQL limit %8.0f/s at %d clients (%.2f of health), %8.0f/s at %d (%.2f of health); server at %.2f of the %d-client limit\n", k, a, c, a/h, b, pc, b/h, m/a, c}'
done
