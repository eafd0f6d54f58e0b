# shellcheck shell=bash
# Sourced by run.sh, route.sh and cost.sh: wrk in turns on a URL without the rate limiter
# and on one behind it, every request from another client (clients.lua), and
# the ratio of the medians. Needs `args` (wrk's arguments) and `work` (a folder).
#
#   compare_rounds <rounds> <url without> <url limited>

# wrk on $1, its output in ${work}/wrk. Anything but 2xx fails the run.
checked_wrk() {
  wrk "${args[@]}" -s bench/ratelimit/clients.lua "$1" >"${work}/wrk"
  if grep -q 'Non-2xx' "${work}/wrk"; then
    echo "$1 answered other than 2xx:" >&2
    cat "${work}/wrk" >&2
    exit 1
  fi
}

# wrk on $1; prints its requests per second.
rps() {
  checked_wrk "$1"
  awk '/^Requests\/sec:/{print $2}' "${work}/wrk"
}

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

compare_rounds() {
  local rounds=$1 without_url=$2 limited_url=$3 r
  local without=() limited=()
  for r in $(seq "${rounds}"); do
    without+=("$(rps "${without_url}")")
    limited+=("$(rps "${limited_url}")")
    echo "round ${r}: without ${without[-1]} req/s, limited ${limited[-1]} req/s"
  done
  local w l
  w=$(median "${without[@]}")
  l=$(median "${limited[@]}")
  echo "median: without ${w} req/s, limited ${l} req/s, ratio" \
    "$(awk -v l="${l}" -v w="${w}" 'BEGIN {printf "%.3f", l / w}')"
}

# CPU time (clock ticks) and context switches of all threads of process $1.
proc_cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
proc_switches() { cat /proc/"$1"/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }

# wrk on $2 (the server's pid $1); prints "req/s server-us/req switches/req".
measure() {
  local tick s0 x0 s1 x1 reqs
  tick=$(getconf CLK_TCK)
  s0=$(proc_cpu "$1") x0=$(proc_switches "$1")
  checked_wrk "$2"
  s1=$(proc_cpu "$1") x1=$(proc_switches "$1")
  reqs=$(awk '/requests in/{print $1}' "${work}/wrk")
  awk -v rps="$(awk '/^Requests\/sec:/{print $2}' "${work}/wrk")" -v n="${reqs}" -v t="${tick}" \
    -v s=$((s1 - s0)) -v x=$((x1 - x0)) \
    'BEGIN {printf "%.0f %.1f %.2f\n", rps, s * 1e6 / t / n, x / n}'
}

# Rounds of wrk on each server in turn (the order reversed every other round),
# then the medians and each one's ratio to the server before it in the list
# (so list each limited server right after its plain one).
#
#   compare_servers <rounds> <name>=<pid>=<url> ...
compare_servers() {
  local rounds=$1 r j c
  shift
  local names=() pids=() urls=()
  for s in "$@"; do
    names+=("${s%%=*}")
    local rest=${s#*=}
    pids+=("${rest%%=*}")
    urls+=("${rest#*=}")
  done
  declare -A res
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  for r in $(seq "${rounds}"); do
    local order=("${!names[@]}")
    if [ $((r % 2)) -eq 0 ]; then mapfile -t order < <(printf '%s\n' "${order[@]}" | tac); fi
    for j in "${order[@]}"; do
      res[${j},${r}]=$(measure "${pids[j]}" "${urls[j]}")
      echo "round ${r} ${names[j]}: ${res[${j},${r}]} (req/s, server us/req, switches/req)"
    done
  done
  echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
  local prev=
  for j in "${!names[@]}"; do
    local cols=()
    for c in 1 2 3; do
      local vals=()
      for r in $(seq "${rounds}"); do vals+=("$(echo "${res[${j},${r}]}" | cut -d' ' -f"${c}")"); done
      cols+=("$(median "${vals[@]}")")
    done
    local ratio=
    if [ -n "${prev}" ]; then
      ratio=" ratio to ${names[j - 1]} $(awk -v l="${cols[0]}" -v w="${prev}" 'BEGIN {printf "%.3f", l / w}')"
    fi
    echo "median ${names[j]}: ${cols[*]}${ratio}"
    prev=${cols[0]}
  done
}
