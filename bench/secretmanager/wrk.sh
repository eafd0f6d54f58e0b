#!/usr/bin/env bash
# wrk against the secret-read routes of the real kolvarine-api, beside pgbench
# replaying the SQL statements that one request issues: the database's own limit
# for that request, measured in the same run on the same PostgreSQL.
#
#   bench/secretmanager/wrk.sh [seconds per run, default 8]
#
# Needs wrk, pgbench and python3.
#
# The demo project (testdata/seed) gets folders of 100 and 1,000 secrets with
# tags, metadata, imports and references (bench_data.py). For the V4 list of each
# folder and a read by name it prints, at concurrency 1, 16 and 64: requests per
# second, p50 and p99 latency, the statements one request sends, the pgbench
# replays per second of those statements, and the ratio of the two.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
seconds=${1:-8}

# KV_BENCH_BUILD names a build folder to use as it is (build/ci, say).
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
server_pid=
stop_server() {
  if [ -n "${server_pid}" ]; then
    kill -TERM "${server_pid}" 2>/dev/null || true
    wait "${server_pid}" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  scripts/services.sh stop "${work}" >/dev/null || true
  rm -rf "${work}"
}
trap cleanup EXIT
scripts/services.sh start "${work}" >/dev/null
# shellcheck source=/dev/null
. "${work}/env"
port=40500
while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; do port=$((port + 1)); done
export PORT="${port}" LOG_LEVEL="${LOG_LEVEL:-error}"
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
declare -A routes=(
  [list100]="/api/v4/secrets?projectId=demo-project&environment=dev&secretPath=/bench100"
  [list1000]="/api/v4/secrets?projectId=demo-project&environment=dev&secretPath=/bench1000"
  [byname]="/api/v4/secrets/KEY_1?projectId=demo-project&environment=dev&secretPath=/bench100"
)

start_server() {
  "${api}" >/dev/null 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    curl -fs "${base}/api/v1/platform/projects/health" >/dev/null 2>&1 && return
    sleep 0.1
  done
  echo "wrk.sh: kolvarine-api did not start" >&2
  exit 1
}

# The statements of one request of each kind, from PostgreSQL's own log.
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} SET log_min_duration_statement = 0" >/dev/null
start_server
log="${work}/pg/server.log"
for name in "${!routes[@]}"; do
  curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >/dev/null  # warm
  offset=$(stat -c %s "${log}")
  curl -fs -H "Authorization: Bearer ${token}" "${base}${routes[$name]}" >"${work}/${name}.json"
  sleep 0.5
  tail -c +"$((offset + 1))" "${log}" >"${work}/${name}.log"
  python3 bench/secretmanager/bench_data.py pgbench "${work}/${name}.log" >"${work}/${name}.sql"
done
stop_server
psql_db -c "ALTER DATABASE ${KV_LOCAL_DB_NAME} RESET log_min_duration_statement" >/dev/null
start_server

printf '%-9s %4s %10s %9s %9s %6s %12s %6s\n' route conc req/s p50 p99 stmts pgbench/s ratio
for name in list100 list1000 byname; do
  url="${base}${routes[$name]}"
  stmts=$(wc -l <"${work}/${name}.sql")
  for c in 1 16 64; do
    threads=$((c < 4 ? c : 4))
    out=$(wrk -t"${threads}" -c"${c}" -d"${seconds}s" --latency \
      -H "Authorization: Bearer ${token}" "${url}")
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"${out}")
    p50=$(awk '$1 == "50%" {print $2}' <<<"${out}")
    p99=$(awk '$1 == "99%" {print $2}' <<<"${out}")
    if grep -q "Non-2xx" <<<"${out}"; then
      echo "wrk.sh: ${name} answered errors:" >&2
      grep "Non-2xx" <<<"${out}" >&2
    fi
    tps=$(pgbench -n -M prepared -f "${work}/${name}.sql" -c "${c}" -j "${threads}" -T "${seconds}" \
      -h "${KV_TEST_PG_HOST}" -p "${KV_TEST_PG_PORT}" -U "${KV_TEST_PG_USER}" \
      "${KV_LOCAL_DB_NAME}" 2>/dev/null | awk '/^tps = / {print $3}')
    ratio=$(awk -v a="${rps}" -v b="${tps}" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-9s %4s %10s %9s %9s %6s %12s %6s\n' "${name}" "${c}" "${rps}" "${p50}" "${p99}" \
      "${stmts}" "${tps}" "${ratio}"
  done
done
