#!/usr/bin/env bash
# What a limited request costs, on both sides: one Redis of its own and one
# bench server per variant (all on that Redis), then rounds in which wrk loads
# GET /plain of the first server and GET /limited of every variant in turn (the
# order alternates from round to round). Each run prints its requests/s, the
# server's CPU per request, redis-server's CPU per request, and how many
# commands Redis read per read() and answered per write() (its INFO stats).
# Medians over the rounds close the output, with the ratio limited over plain.
#
#   bench/ratelimit/cost.sh [build-dir] [rounds] [variant...]
#   (defaults: build/ci, 3 rounds, variant "8")
#
# A variant is the number of shared Redis connections (the bench server's fifth
# argument), optionally after a bench server binary and a colon, e.g.
# "/tmp/main/ratelimit_bench_server:8" for a baseline build. KV_BENCH_WRK holds
# wrk's arguments (default: -t4 -c64 -d10s), KV_BENCH_HANDLERS the bench servers'
# handler threads (default: 32).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
build=${1:-build/ci}
rounds=${2:-3}
shift 2 || shift $# || true
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(8)
read -r -a args <<<"${KV_BENCH_WRK:--t4 -c64 -d10s}"
default_bin="${build}/bench/ratelimit/ratelimit_bench_server"
tick=$(getconf CLK_TCK)

work=$(mktemp -d /tmp/kolvarine-rl-cost.XXXXXX)
chmod 755 "${work}"
export KV_SERVICES="20-redis"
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
redis_port=${KV_TEST_REDIS_ADDR##*:}
rcli() { redis-cli -h 127.0.0.1 -p "${redis_port}" "$@"; }
redis_pid=$(rcli info server | tr -d '\r' | sed -n 's/^process_id://p')

ports=()
spids=()
for i in "${!variants[@]}"; do
  v=${variants[i]}
  bin=${default_bin}
  shared=${v}
  if [[ ${v} == *:* ]]; then
    bin=${v%:*}
    shared=${v##*:}
  fi
  [ -x "${bin}" ] || { echo "build it first: ${bin}" >&2; exit 1; }
  "${bin}" "${KV_TEST_REDIS_ADDR}" 0 2 "${KV_BENCH_HANDLERS:-32}" "${shared}" >"${work}/out${i}" 2>"${work}/log${i}" &
  pids+=($!)
  spids+=($!)
  for _ in $(seq 100); do
    grep -q '^port ' "${work}/out${i}" && break
    sleep 0.05
  done
  port=$(awk '/^port /{print $2}' "${work}/out${i}")
  [ -n "${port}" ] || { echo "bench server did not start:" >&2; cat "${work}/log${i}" >&2; exit 1; }
  ports+=("${port}")
done

# shellcheck source=bench/ratelimit/rounds.sh
. bench/ratelimit/rounds.sh
stat() { rcli info stats | tr -d '\r' | awk -F: -v k="$1" '$1 == k {print $2}'; }

# Runs wrk on $2 (server pid $1); prints "req/s server-us/req redis-us/req
# commands/read commands/write server-switches/req".
run() {
  local s0 r0 c0 rd0 wr0 x0 s1 r1 c1 rd1 wr1 x1 reqs
  x0=$(proc_switches "$1")
  s0=$(proc_cpu "$1") r0=$(proc_cpu "${redis_pid}")
  c0=$(stat total_commands_processed) rd0=$(stat total_reads_processed)
  wr0=$(stat total_writes_processed)
  checked_wrk "$2"
  s1=$(proc_cpu "$1") r1=$(proc_cpu "${redis_pid}")
  c1=$(stat total_commands_processed) rd1=$(stat total_reads_processed)
  wr1=$(stat total_writes_processed)
  x1=$(proc_switches "$1")
  reqs=$(awk '/requests in/{print $1}' "${work}/wrk")
  awk -v rps="$(awk '/^Requests\/sec:/{print $2}' "${work}/wrk")" -v n="${reqs}" -v t="${tick}" \
    -v s=$((s1 - s0)) -v r=$((r1 - r0)) -v c=$((c1 - c0 - 3)) -v rd=$((rd1 - rd0 - 3)) \
    -v wr=$((wr1 - wr0 - 3)) -v x=$((x1 - x0)) 'BEGIN {
      printf "%.0f %.1f %.1f %.2f %.2f %.2f\n", rps, s * 1e6 / t / n, r * 1e6 / t / n,
        (rd > 0 ? c / rd : 0), (wr > 0 ? c / wr : 0), x / n
    }'
}

echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
declare -A res
names=(plain "${variants[@]}")
for r in $(seq "${rounds}"); do
  order=("${!names[@]}")
  if [ $((r % 2)) -eq 0 ]; then
    mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
  fi
  for j in "${order[@]}"; do
    if [ "${j}" -eq 0 ]; then
      out=$(run "${spids[0]}" "http://127.0.0.1:${ports[0]}/plain")
    else
      out=$(run "${spids[j - 1]}" "http://127.0.0.1:${ports[j - 1]}/limited")
    fi
    res[${j},${r}]=${out}
    echo "round ${r} ${names[j]}: ${out} (req/s, server us/req, redis us/req, cmds/read, cmds/write, switches/req)"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
plain_rps=
for j in "${!names[@]}"; do
  cols=()
  for c in 1 2 3 4 5 6; do
    vals=()
    for r in $(seq "${rounds}"); do vals+=("$(echo "${res[${j},${r}]}" | cut -d' ' -f"${c}")"); done
    cols+=("$(median "${vals[@]}")")
  done
  [ -n "${plain_rps}" ] || plain_rps=${cols[0]}
  echo "median ${names[j]}: ${cols[*]} ratio $(awk -v l="${cols[0]}" -v w="${plain_rps}" 'BEGIN {printf "%.3f", l / w}')"
done
