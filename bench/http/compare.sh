#!/usr/bin/env bash
# The health route of the real kolvarine-api against nginx serving the same JSON
# answer with the same headers and one access-log line per request, measured with
# wrk in one run, and their ratios:
#
#   1. at equal core counts: both pinned (taskset) to the same KV_BENCH_CORES cores,
#      nginx with that many workers, kolvarine-api at its default (one I/O thread
#      per core it may run on);
#   2. at the server's default: neither pinned, nginx with one worker per core.
#
# Then the cost of the handler pool: the bench server's GET /select1 (a handler
# that runs "SELECT 1" on a pooled connection) run on the pool against the same
# handler run on the I/O thread, p50 and p99 at the same load.
#
#   bench/http/compare.sh               # builds build/bench (Release) when needed
#
# The machine is shared and its load changes from second to second, so the two
# sides of each comparison run in turns: a warm-up run of each first (not
# counted), then rounds whose order alternates (A B, B A, A B, ...), so that a
# change of load within a round weighs on both sides alike. Each round gives a
# ratio of its own; the median of those is the figure to read. The load average
# is printed before and after each comparison.
#
# Settings (environment): KV_BENCH_CORES (4), KV_BENCH_CONNECTIONS (64),
# KV_BENCH_DURATION (5s), KV_BENCH_ROUNDS (7; the median is reported),
# KV_BENCH_WARMUP (2s), KV_BENCH_API (the kolvarine-api binary; build/bench's),
# KV_BENCH_SELECT_CONNECTIONS (KV_BENCH_CORES: one per I/O thread, so that the
# inline handler never waits for another). wrk runs on other cores than the servers.
# Everything it starts (PostgreSQL, Redis, nginx, the servers) is stopped by pid.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"

cores=${KV_BENCH_CORES:-4}
connections=${KV_BENCH_CONNECTIONS:-64}
duration=${KV_BENCH_DURATION:-5s}
rounds=${KV_BENCH_ROUNDS:-7}
warmup=${KV_BENCH_WARMUP:-2s}
select_connections=${KV_BENCH_SELECT_CONNECTIONS:-${cores}}
all=$(nproc)
if [ $((2 * cores)) -gt "${all}" ]; then
  echo "compare: KV_BENCH_CORES=${cores} needs ${cores} cores for the servers and as many for wrk" >&2
  exit 1
fi
server_cpus="0-$((cores - 1))"
wrk_cpus="${cores}-$((2 * cores - 1))"

for tool in wrk nginx taskset curl; do
  command -v "${tool}" >/dev/null || { echo "compare: ${tool} is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
build=build/bench
if [ ! -x "${build}/cmd/kolvarine/kolvarine-api" ] || [ ! -x "${build}/bench/http/http_bench_server" ]; then
  cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "${build}" --target kolvarine-api http_bench_server -j "${KV_JOBS:-4}"
fi

api=${KV_BENCH_API:-${build}/cmd/kolvarine/kolvarine-api}

# shellcheck source=bench/http/lib.sh
. bench/http/lib.sh
bench_setup compare

# wrk's "Requests/sec" and its 50% and 99% latencies in microseconds, as
# "rps p50 p99".
measure() {
  local url=$1 conns=$2 threads=$3 pin=$4 out
  if [ -n "${pin}" ]; then
    out=$(taskset -c "${pin}" wrk -t"${threads}" -c"${conns}" -d"${5:-${duration}}" --latency "${url}")
  else
    out=$(wrk -t"${threads}" -c"${conns}" -d"${5:-${duration}}" --latency "${url}")
  fi
  awk '
    function us(v) {
      if (v ~ /us$/) return v + 0;
      if (v ~ /ms$/) return v * 1000;
      if (v ~ /s$/) return v * 1000000;
      return v;
    }
    /Requests\/sec:/ { rps = $2 }
    $1 == "50%" { p50 = us($2) }
    $1 == "99%" { p99 = us($2) }
    /Non-2xx/ { bad = 1 }
    END { if (bad) print "compare: non-2xx answers" > "/dev/stderr"; printf "%.0f %.0f %.0f\n", rps, p50, p99 }
  ' <<<"${out}"
}

# Measures `url_a` into `out_a` and `url_b` into `out_b` (a line per round):
# a warm-up run of each, then `rounds` rounds in alternating order.
interleave() {
  local url_a=$1 out_a=$2 url_b=$3 out_b=$4 conns=$5 threads=$6 pin=$7 round
  : >"${out_a}"
  : >"${out_b}"
  measure "${url_a}" "${conns}" "${threads}" "${pin}" "${warmup}" >/dev/null
  measure "${url_b}" "${conns}" "${threads}" "${pin}" "${warmup}" >/dev/null
  for round in $(seq 1 "${rounds}"); do
    if [ $((round % 2)) -eq 1 ]; then
      measure "${url_a}" "${conns}" "${threads}" "${pin}" >>"${out_a}"
      measure "${url_b}" "${conns}" "${threads}" "${pin}" >>"${out_b}"
    else
      measure "${url_b}" "${conns}" "${threads}" "${pin}" >>"${out_b}"
      measure "${url_a}" "${conns}" "${threads}" "${pin}" >>"${out_a}"
    fi
  done
}

. scripts/dev-env.sh
scripts/seed-demo.sh >/dev/null

report() {
  local title=$1 n=$2 k=$3
  read -r n_rps n_p50 n_p99 <<<"${n}"
  read -r k_rps k_p50 k_p99 <<<"${k}"
  echo "== ${title}"
  printf '  %-14s %12s %10s %10s\n' "" "requests/s" "p50 (us)" "p99 (us)"
  printf '  %-14s %12s %10s %10s\n' nginx "${n_rps}" "${n_p50}" "${n_p99}"
  printf '  %-14s %12s %10s %10s\n' kolvarine-api "${k_rps}" "${k_p50}" "${k_p99}"
  awk -v nr="${n_rps}" -v kr="${k_rps}" -v n99="${n_p99}" -v k99="${k_p99}" 'BEGIN {
    printf "  ratio: requests/s %.2f of nginx (goal >= 0.80), p99 %.2fx nginx (goal <= 2)\n",
      kr / nr, k99 / n99 }'
}

compare_health() {
  local title=$1 workers=$2 pin=$3 wrk_pin=$4 threads=$5
  local before
  start_nginx "${workers}" "${pin}"
  start_kolvarine "${api}" "${pin}"
  before=$(load)
  interleave "${nginx_url}" "${work}/nginx.runs" "${kolvarine_url}" "${work}/kolvarine.runs" \
    "${connections}" "${threads}" "${wrk_pin}"
  stop_pid "${nginx_pid}"
  stop_pid "${kolvarine_pid}"
  report "${title}" "$(summary "${work}/nginx.runs")" "$(summary "${work}/kolvarine.runs")"
  echo "  load average before ${before}, after $(load)"
  # The two servers run in turns, so each round's ratio is the fairest figure on a
  # machine whose load changes from one round to the next.
  paste -d' ' "${work}/nginx.runs" "${work}/kolvarine.runs" |
    awk '{ printf "%.3f %.3f\n", $4 / $1, $6 / $3 }' >"${work}/ratios"
  echo "  median of the rounds' own ratios: requests/s $(median 1 <"${work}/ratios")," \
    "p99 $(median 2 <"${work}/ratios")x"
  echo "  raw runs (requests/s p50 p99), nginx:" $(tr '\n' ';' <"${work}/nginx.runs")
  echo "  raw runs (requests/s p50 p99), kolvarine-api:" $(tr '\n' ';' <"${work}/kolvarine.runs")
}

echo "wrk -c${connections} -d${duration} (warm-up ${warmup}), ${rounds} rounds in alternating order, median reported; ${all} cores, load $(load)"
compare_health "health, ${cores} cores each (servers on ${server_cpus}, wrk on ${wrk_cpus})" \
  "${cores}" "${server_cpus}" "${wrk_cpus}" "${cores}"
compare_health "health, the server's default (${all} I/O threads) and nginx with ${all} workers" \
  "${all}" "" "" "${cores}"

# The pool's hand-off: the same SELECT 1 handler on the pool and on the I/O thread.
port=$(free_port 21600)
taskset -c "${server_cpus}" "${build}/bench/http/http_bench_server" "${port}" \
  >"${work}/bench.out" 2>/dev/null &
bench_pid=$!
pids+=("${bench_pid}")
wait_for "http://127.0.0.1:${port}/bench"
before=$(load)
interleave "http://127.0.0.1:${port}/select1/pooled" "${work}/pooled.runs" \
  "http://127.0.0.1:${port}/select1/inline" "${work}/inline.runs" \
  "${select_connections}" $((select_connections < cores ? select_connections : cores)) "${wrk_cpus}"
stop_pid "${bench_pid}"
read -r p_rps p_p50 p_p99 <<<"$(summary "${work}/pooled.runs")"
read -r i_rps i_p50 i_p99 <<<"$(summary "${work}/inline.runs")"
echo "== SELECT 1, ${select_connections} connections, server on ${server_cpus}"
printf '  %-14s %12s %10s %10s\n' "" "requests/s" "p50 (us)" "p99 (us)"
printf '  %-14s %12s %10s %10s\n' "on the pool" "${p_rps}" "${p_p50}" "${p_p99}"
printf '  %-14s %12s %10s %10s\n' "inline" "${i_rps}" "${i_p50}" "${i_p99}"
echo "  the pool adds $((p_p50 - i_p50)) us at p50 (goal <= 50)"
echo "  load average before ${before}, after $(load)"
paste -d' ' "${work}/pooled.runs" "${work}/inline.runs" | awk '{ print $2 - $5 }' |
  sort -n | awk '{ v[NR] = $1 } END { print "  median of the rounds own p50 differences: " v[int((NR + 1) / 2)] " us" }'
echo "  raw runs, pooled:" $(tr '\n' ';' <"${work}/pooled.runs")
echo "  raw runs, inline:" $(tr '\n' ';' <"${work}/inline.runs")
