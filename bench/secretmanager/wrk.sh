#!/usr/bin/env bash
# wrk against the secret-read routes of the real kolvarine-api, beside pgbench
# replaying the SQL statements that one request issues: the database's own limit
# for that request, measured in the same run on the same PostgreSQL.
#
#   bench/secretmanager/wrk.sh [seconds per run, default 8]
#
# Needs wrk, pgbench and python3 (strace for the round trips).
#
# The demo project (testdata/seed) gets folders of 100 and 1,000 secrets with
# tags, metadata, imports and references (bench_data.py). For the V4 list of each
# folder and a read by name it prints, at concurrency 1, 16 and 64: requests per
# second, p50 and p99 latency, the server's CPU time per request (cpu/req), the
# statements one request sends and the round trips they take (counted with
# strace), the pgbench replays per second of those statements, and the ratio of
# the two. The server holds at most 10 connections to PostgreSQL (the pool's
# ceiling), so above concurrency 10 it also prints pgbench at 10 clients and the
# ratio to that (pool/s, pool ratio): the database's limit for a client of 10
# connections.
#
# Settings:
#   KV_BENCH_ROUNDS     rounds of every measurement, interleaved; medians are
#                       printed (default 1)
#   KV_BENCH_BASELINE   another kolvarine-api binary (a build of main, say),
#                       measured in the same rounds against the same database and
#                       printed beside (base req/s, base ratio, base cpu/req)
#   KV_BENCH_BUILD      a build folder to use as it is (build/ci, say)
#   KV_BENCH_KEEP       a folder that keeps each route's statement log and script
#   KV_BENCH_CPUS       a CPU list for taskset: the servers, wrk and pgbench run on
#                       it (PostgreSQL is not pinned)
#   KV_BENCH_ROUTES     the routes to measure (default "list100 list1000 byname")
#   KV_BENCH_CONCS      the concurrencies (default "1 16 64")
#   KV_BENCH_PERF       a file: after the table, perf record -g of the server during
#                       one more wrk run of the first route and concurrency
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
seconds=${1:-8}

build=${KV_BENCH_BUILD:-build/bench}
if [ -z "${KV_BENCH_BUILD:-}" ]; then
  cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVARINE_BENCHMARKS=OFF >/dev/null
  cmake --build "${build}" --target kolvarine-api kolvarine-seed kolvarine-demo-auth -j "${KV_JOBS:-4}" >/dev/null
fi
api="${build}/cmd/kolvarine/kolvarine-api"
seeder="${build}/cmd/kolvarine-seed/kolvarine-seed"

work=$(mktemp -d /tmp/kolvarine-bench.XXXXXX)
chmod 755 "${work}"
export KV_DATA_DIR="${work}" KV_SERVICES="10-postgres 20-redis" KV_LOCAL_DB_NAME=kolvarine_bench
pin=()
if [ -n "${KV_BENCH_CPUS:-}" ]; then pin=(taskset -c "${KV_BENCH_CPUS}"); fi
baseline=${KV_BENCH_BASELINE:-}
rounds=${KV_BENCH_ROUNDS:-1}
server_pid=
base_pid=
stop_servers() {
  for pid in ${server_pid} ${base_pid}; do
    kill -TERM "${pid}" 2>/dev/null || true
    wait "${pid}" 2>/dev/null || true
  done
  server_pid=
  base_pid=
}
cleanup() {
  stop_servers
  scripts/services.sh stop "${work}" >/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
scripts/services.sh start "${work}" >/dev/null
# shellcheck source=/dev/null
. "${work}/env"
free_port() {
  local p=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/${p}") 2>/dev/null; do p=$((p + 1)); done
  echo "${p}"
}
port=$(free_port 40500)
base_port=$(free_port $((port + 1)))
export LOG_LEVEL="${LOG_LEVEL:-error}"
# shellcheck source=/dev/null
. scripts/dev-env.sh
KV_SEED_BIN="${seeder}" scripts/seed-demo.sh >/dev/null
export PGPASSWORD="${KV_TEST_PG_PASSWORD}"
psql_db() {
  psql -X -q -v ON_ERROR_STOP=1 -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" \
    -U "${KV_TEST_PG_USER}" -d "${KV_LOCAL_DB_NAME}" "$@"
}
for n in 100 1000; do
  python3 bench/secretmanager/bench_data.py seed "${n}" >"${work}/data${n}"
  sed '/^--json--$/,$d' "${work}/data${n}" | psql_db >/dev/null
  sed '1,/^--json--$/d' "${work}/data${n}" >"${work}/bench${n}.json"
  "${seeder}" "${work}/bench${n}.json" 2>/dev/null
done
# The demo user's "Authorization" header (testdata/seed/30-demo-callers.sql).
"${build}/cmd/kolvarine-demo-auth/kolvarine-demo-auth" "${work}/tokens" >/dev/null 2>&1
token=$(sed -n 's/^user: Authorization: Bearer //p' "${work}/tokens")
base="http://127.0.0.1:${port}"
base_url="http://127.0.0.1:${base_port}"
declare -A routes=(
  [list100]="/api/v4/secrets?projectId=demo-project&environment=dev&secretPath=/bench100"
  [list1000]="/api/v4/secrets?projectId=demo-project&environment=dev&secretPath=/bench1000"
  [byname]="/api/v4/secrets/KEY_1?projectId=demo-project&environment=dev&secretPath=/bench100"
)

# start_api BINARY PORT: the server's pid in started_pid once it answers.
start_api() {
  PORT="$2" "${pin[@]}" "$1" >/dev/null 2>&1 &
  started_pid=$!
  for _ in $(seq 1 100); do
    curl -fs "http://127.0.0.1:$2/api/v1/platform/projects/health" >/dev/null 2>&1 && return
    sleep 0.1
  done
  echo "wrk.sh: $1 did not start" >&2
  exit 1
}
start_servers() {
  start_api "${api}" "${port}"
  server_pid=${started_pid}
  if [ -n "${baseline}" ]; then
    start_api "${baseline}" "${base_port}"
    base_pid=${started_pid}
  fi
}

# The statements of one request of each kind, from PostgreSQL's own log.
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} SET log_min_duration_statement = 0" >/dev/null
start_servers
log="${work}/pg/server.log"
for name in "${!routes[@]}"; do
  curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >/dev/null  # warm
  offset=$(stat -c %s "${log}")
  curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >"${work}/${name}.json"
  sleep 0.5
  tail -c +"$((offset + 1))" "${log}" >"${work}/${name}.log"
  python3 bench/secretmanager/bench_data.py pgbench "${work}/${name}.log" >"${work}/${name}.sql"
  if [ -n "${KV_BENCH_KEEP:-}" ]; then
    mkdir -p "${KV_BENCH_KEEP}"
    cp "${work}/${name}.log" "${work}/${name}.sql" "${KV_BENCH_KEEP}/"
  fi
done
stop_servers
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} RESET log_min_duration_statement" >/dev/null
start_servers

# The median of the numbers given (latencies keep their unit).
median() {
  printf '%s\n' "$@" | python3 -c '
import re, sys
vals = [l.strip() for l in sys.stdin if l.strip()]
def num(v):
    m = re.match(r"([0-9.]+)(us|ms|s)?$", v)
    scale = {"us": 1e-3, "ms": 1.0, "s": 1e3, None: 1.0}[m.group(2)] if m else 1.0
    return float(m.group(1)) * scale if m else 0.0
vals.sort(key=num)
print(vals[len(vals) // 2] if vals else "-")'
}

# Round trips of one request: runs of writes of the server's threads on one of
# its PostgreSQL connections, each ended by the answer read back.
declare -A trips
for name in "${!routes[@]}"; do
  trips[$name]=-
  command -v strace >/dev/null || continue
  # Warm first, so that the pool's connections are open (a connection opened
  # while traced would add its handshake).
  for _ in 1 2 3 4 5; do
    curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >/dev/null
  done
  counts=()
  for i in 1 2 3; do
    strace -f -qq -e trace=write,sendto,sendmsg,read,recvfrom,recvmsg \
      -o "${work}/${name}.strace${i}" -p "${server_pid}" &
    tracer=$!
    sleep 1
    curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >/dev/null
    sleep 0.5
    kill -INT "${tracer}" 2>/dev/null || true
    wait "${tracer}" 2>/dev/null || true
    counts+=("$(python3 bench/secretmanager/bench_data.py trips "${work}/${name}.strace${i}" \
      "${server_pid}" "${KV_TEST_PG_PORT}" 2>/dev/null || echo -)")
  done
  trips[$name]=$(median "${counts[@]}")
done

# One measurement each: "req/s p50 p99 cpu" of wrk, cpu being the milliseconds of
# CPU that server PID spent per request (user and system, all its threads), or
# the pgbench replays per second.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
measure_wrk() {  # url concurrency pid
  local threads=$(($2 < 4 ? $2 : 4)) out before after
  before=$(cpu_ticks "$3")
  out=$("${pin[@]}" wrk -t"${threads}" -c"$2" -d"${seconds}s" --latency \
    -H "Authorization: Bearer ${token}" "$1")
  after=$(cpu_ticks "$3")
  if grep -q "Non-2xx" <<<"${out}"; then
    echo "wrk.sh: $1 answered errors:" >&2
    grep "Non-2xx" <<<"${out}" >&2
  fi
  awk -v ticks=$((after - before)) -v hz="$(getconf CLK_TCK)" '
       / requests in / {n = $1} /^Requests\/sec:/ {r = $2} $1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2}
       END {printf "%s %s %s %.2f\n", r, p50, p99, (n > 0 ? ticks * 1000 / hz / n : 0)}' <<<"${out}"
}
measure_pgbench() {  # script concurrency
  local threads=$(($2 < 4 ? $2 : 4))
  "${pin[@]}" pgbench -n -M prepared -f "$1" -c "$2" -j "${threads}" -T "${seconds}" \
    -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" -U "${KV_TEST_PG_USER}" \
    "${KV_LOCAL_DB_NAME}" 2>/dev/null | awk '/^tps = / {print $3}'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); rounds: ${rounds}"
header=(route conc req/s p50 p99 cpu/req stmts trips pgbench/s ratio pool/s "pool ratio")
format='%-9s %4s %10s %9s %9s %8s %6s %6s %12s %6s %10s %10s'
if [ -n "${baseline}" ]; then
  header+=("base req/s" "base ratio" "base cpu/req")
  format+=' %11s %10s %12s'
fi
# shellcheck disable=SC2059
printf "${format}\n" "${header[@]}"
read -r -a bench_routes <<<"${KV_BENCH_ROUTES:-list100 list1000 byname}"
read -r -a bench_concs <<<"${KV_BENCH_CONCS:-1 16 64}"
for name in "${bench_routes[@]}"; do
  stmts=$(wc -l <"${work}/${name}.sql")
  for c in "${bench_concs[@]}"; do
    rps=() p50=() p99=() cpu=() tps=() pool_tps=() base_rps=() base_cpu=()
    for _ in $(seq 1 "${rounds}"); do
      read -r r a b u < <(measure_wrk "${base}${routes[$name]}" "${c}" "${server_pid}")
      rps+=("${r}") p50+=("${a}") p99+=("${b}") cpu+=("${u}")
      if [ -n "${baseline}" ]; then
        read -r r _ _ u < <(measure_wrk "${base_url}${routes[$name]}" "${c}" "${base_pid}")
        base_rps+=("${r}") base_cpu+=("${u}")
      fi
      tps+=("$(measure_pgbench "${work}/${name}.sql" "${c}")")
      if [ "${c}" -gt 10 ]; then pool_tps+=("$(measure_pgbench "${work}/${name}.sql" 10)"); fi
    done
    m_rps=$(median "${rps[@]}") m_tps=$(median "${tps[@]}") m_pool=-
    if [ "${c}" -gt 10 ]; then m_pool=$(median "${pool_tps[@]}"); fi
    row=("${name}" "${c}" "${m_rps}" "$(median "${p50[@]}")" "$(median "${p99[@]}")" \
      "$(median "${cpu[@]}")ms" "${stmts}" "${trips[$name]}" "${m_tps}" \
      "$(awk -v a="${m_rps}" -v b="${m_tps}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
      "${m_pool}"
      "$(awk -v a="${m_rps}" -v b="${m_pool}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')")
    if [ -n "${baseline}" ]; then
      m_base=$(median "${base_rps[@]}")
      row+=("${m_base}" "$(awk -v a="${m_base}" -v b="${m_tps}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')"
        "$(median "${base_cpu[@]}")ms")
    fi
    # shellcheck disable=SC2059
    printf "${format}\n" "${row[@]}"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${KV_BENCH_PERF:-}" ]; then
  perf record -g -o "${KV_BENCH_PERF}" -p "${server_pid}" >/dev/null 2>&1 &
  recorder=$!
  sleep 0.5
  measure_wrk "${base}${routes[${bench_routes[0]}]}" "${bench_concs[0]}" "${server_pid}" >/dev/null
  kill -INT "${recorder}" 2>/dev/null || true
  wait "${recorder}" 2>/dev/null || true
fi
