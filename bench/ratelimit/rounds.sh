# shellcheck shell=bash
# Sourced by run.sh and route.sh: wrk in turns on a URL without the rate limiter
# and on one behind it, every request from another client (clients.lua), and
# the ratio of the medians. Needs `args` (wrk's arguments) and `work` (a folder).
#
#   compare_rounds <rounds> <url without> <url limited>

# wrk on $1; prints its requests per second. Anything but 2xx fails the run.
rps() {
  wrk "${args[@]}" -s bench/ratelimit/clients.lua "$1" >"${work}/wrk"
  if grep -q 'Non-2xx' "${work}/wrk"; then
    echo "$1 answered other than 2xx:" >&2
    cat "${work}/wrk" >&2
    exit 1
  fi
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
