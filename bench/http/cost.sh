#!/usr/bin/env bash
# What one health request costs the server, beside nginx serving the same answer:
# CPU time, system calls (by call), context switches and allocations per request.
# These move far less with the machine's load than requests/s do, so they say
# whether a change made the route cheaper.
#
#   bench/http/cost.sh [name=path/to/kolvarine-api ...]
#
# With no argument it measures build/bench's kolvarine-api; give several
# binaries (for example a copy of main's and the branch's) to compare them in one
# run. Every server is pinned to the same KV_BENCH_CORES cores (4), nginx with as
# many workers, wrk on as many others, KV_BENCH_CONNECTIONS (64) connections.
#
#   1. CPU per request: KV_BENCH_ROUNDS (5) rounds of KV_BENCH_DURATION (5s), the
#      servers in rotating order; the server's CPU time over the round (every
#      thread or worker, from /proc/<pid>/task/*/schedstat) over its requests.
#      The median of the rounds is printed with requests/s and p99.
#   2. System calls and context switches per request: perf stat on each server
#      for one more run.
#   3. Allocations per request (KV_BENCH_MALLOC=0 skips it): each server run again
#      with a small preload that counts malloc, calloc and realloc, over one run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "${root}"
# shellcheck source=bench/http/lib.sh
. bench/http/lib.sh

cores=${KV_BENCH_CORES:-4}
connections=${KV_BENCH_CONNECTIONS:-64}
duration=${KV_BENCH_DURATION:-5s}
rounds=${KV_BENCH_ROUNDS:-5}
server_cpus="0-$((cores - 1))"
wrk_cpus="${cores}-$((2 * cores - 1))"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  build=build/bench
  if [ ! -x "${build}/cmd/kolvarine/kolvarine-api" ]; then
    cmake -S . -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "${build}" --target kolvarine-api -j "${KV_JOBS:-4}"
  fi
  targets=("kolvarine-api=${build}/cmd/kolvarine/kolvarine-api")
fi
for tool in wrk nginx taskset curl perf; do
  command -v "${tool}" >/dev/null || { echo "cost: ${tool} is missing" >&2; exit 1; }
done

bench_setup cost
. scripts/dev-env.sh
scripts/seed-demo.sh >/dev/null

# The preload that counts allocations, built into the work folder.
malloc_count="${work}/malloccount.so"
if [ "${KV_BENCH_MALLOC:-1}" != 0 ]; then
  cc -O2 -shared -fPIC -o "${malloc_count}" -x c - <<'EOF'
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
static atomic_ulong calls;
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
void *malloc(size_t s) { atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed); return __libc_malloc(s); }
void *calloc(size_t n, size_t s) { atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed); return __libc_calloc(n, s); }
void *realloc(void *p, size_t s) { atomic_fetch_add_explicit(&calls, 1, memory_order_relaxed); return __libc_realloc(p, s); }
__attribute__((destructor)) static void report(void) {
  const char *dir = getenv("MALLOC_COUNT_DIR");
  if (!dir) return;
  char path[512];
  snprintf(path, sizeof path, "%s/%d", dir, (int)getpid());
  FILE *f = fopen(path, "w");
  if (f) { fprintf(f, "%lu\n", (unsigned long)atomic_load(&calls)); fclose(f); }
}
EOF
fi

# Nanoseconds of CPU every thread of `pid` and of its children has run.
cpu_ns() {
  local pid=$1 all=("$1") t sum=0
  all+=($(cat /proc/"${pid}"/task/*/children 2>/dev/null || true))
  for p in "${all[@]}"; do
    for t in /proc/"${p}"/task/*/schedstat; do
      [ -r "${t}" ] && sum=$((sum + $(cut -d' ' -f1 "${t}" 2>/dev/null || echo 0)))
    done
  done
  echo "${sum}"
}

# Every pid of a server: the process and its children (nginx's workers).
server_pids() {
  local pid=$1
  echo "${pid}" $(cat /proc/"${pid}"/task/*/children 2>/dev/null || true) | tr ' ' ','
}

names=()
pids_of=()
urls=()
start_all() {
  local preload=${1:-} target name bin
  names=(nginx)
  start_nginx "${cores}" "${server_cpus}" "${preload}"
  pids_of=("${nginx_pid}")
  urls=("${nginx_url}")
  for target in "${targets[@]}"; do
    name=${target%%=*}
    bin=${target#*=}
    start_kolvarine "${bin}" "${server_cpus}" "${preload}"
    names+=("${name}")
    pids_of+=("${kolvarine_pid}")
    urls+=("${kolvarine_url}")
  done
}
stop_all() {
  for pid in "${pids_of[@]}"; do stop_pid "${pid}"; done
}

# "requests rps p99" of one wrk run at `url`.
requests_of() {
  taskset -c "${wrk_cpus}" wrk -t"${cores}" -c"${connections}" -d"$2" --latency "$1" | awk '
    function us(v) {
      if (v ~ /us$/) return v + 0;
      if (v ~ /ms$/) return v * 1000;
      if (v ~ /s$/) return v * 1000000;
      return v;
    }
    /requests in/ { n = $1 }
    /Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = us($2) }
    /Non-2xx/ { print "cost: non-2xx answers" > "/dev/stderr" }
    END { printf "%d %.0f %.0f\n", n, rps, p99 }'
}

echo "cost per health request: ${cores} cores (servers on ${server_cpus}, wrk on ${wrk_cpus}), -c${connections}, ${rounds} rounds of ${duration}; load $(load)"
start_all
count=${#names[@]}
for i in $(seq 0 $((count - 1))); do
  requests_of "${urls[$i]}" 2s >/dev/null  # warm-up
  : >"${work}/cpu.${i}"
done
for round in $(seq 1 "${rounds}"); do
  for k in $(seq 0 $((count - 1))); do
    i=$(((k + round) % count))
    before=$(cpu_ns "${pids_of[$i]}")
    read -r n rps p99 <<<"$(requests_of "${urls[$i]}" "${duration}")"
    after=$(cpu_ns "${pids_of[$i]}")
    awk -v n="${n}" -v ns=$((after - before)) -v rps="${rps}" -v p99="${p99}" \
      'BEGIN { printf "%.2f %.0f %.0f\n", ns / 1000 / n, rps, p99 }' >>"${work}/cpu.${i}"
  done
done
echo "== CPU per request (median of ${rounds} rounds; load now $(load))"
printf '  %-16s %10s %12s %10s   %s\n' "" "us/request" "requests/s" "p99 (us)" "rounds (us/request)"
for i in $(seq 0 $((count - 1))); do
  printf '  %-16s %10s %12s %10s   %s\n' "${names[$i]}" "$(median 1 <"${work}/cpu.${i}")" \
    "$(median 2 <"${work}/cpu.${i}")" "$(median 3 <"${work}/cpu.${i}")" \
    "$(cut -d' ' -f1 "${work}/cpu.${i}" | tr '\n' ' ')"
done

calls=(epoll_wait epoll_pwait epoll_ctl recvfrom read readv sendto sendmsg writev write futex
  accept4 getrandom clock_gettime sched_yield)
events="raw_syscalls:sys_enter,context-switches"
for c in "${calls[@]}"; do events+=",syscalls:sys_enter_${c}"; done
echo "== system calls and context switches per request (perf stat over one ${duration} run)"
for i in $(seq 0 $((count - 1))); do
  # perf counts for as long as wrk runs, give or take the half second before it.
  perf stat -x, -e "${events}" -p "$(server_pids "${pids_of[$i]}")" -o "${work}/perf.${i}" \
    -- sleep "$(( ${duration%s} + 1 ))" 2>/dev/null &
  perf_pid=$!
  sleep 0.5
  read -r n _ <<<"$(requests_of "${urls[$i]}" "${duration}")"
  wait "${perf_pid}" || true
  awk -F, -v n="${n}" -v name="${names[$i]}" '
    $3 ~ /raw_syscalls:sys_enter/ { total = $1 }
    $3 ~ /context-switches/ { cs = $1 }
    $3 ~ /syscalls:sys_enter_/ && $1 + 0 > 0 {
      c = $3; sub(/.*sys_enter_/, "", c); per = per sprintf(" %s %.2f", c, $1 / n) }
    END { printf "  %-16s %.2f calls, %.2f switches:%s\n", name, total / n, cs / n, per }
  ' "${work}/perf.${i}"
done
stop_all

if [ "${KV_BENCH_MALLOC:-1}" != 0 ]; then
  echo "== allocations per request (one ${duration} run each, preloaded counter)"
  mkdir -p "${work}/malloc"
  export MALLOC_COUNT_DIR="${work}/malloc"
  start_all "${malloc_count}"
  for i in $(seq 0 $((count - 1))); do
    rm -f "${work}"/malloc/*
    read -r n _ <<<"$(requests_of "${urls[$i]}" "${duration}")"
    stop_pid "${pids_of[$i]}"
    total=$(cat "${work}"/malloc/* 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
    awk -v n="${n}" -v t="${total}" -v name="${names[$i]}" \
      'BEGIN { printf "  %-16s %.2f (%d calls over %d requests, start-up included)\n", name, t / n, t, n }'
  done
  unset MALLOC_COUNT_DIR
fi
echo "load average at the end $(load)"
