#!/usr/bin/env bash
# Starts the bench server on a free loopback port, runs wrk against GET /bench
# and stops the server by its pid.
#   bench/http/run.sh [build-dir] [wrk arguments...]   (default: -t4 -c64 -d10s)
set -euo pipefail
build=${1:-build/bench}
shift || true
args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-t4 -c64 -d10s)

bin="$build/bench/http/http_bench_server"
[ -x "$bin" ] || { echo "build it first: ninja -C $build http_bench_server" >&2; exit 1; }
dir=$(mktemp -d)
"$bin" 0 >"$dir/out" 2>"$dir/log" &
pid=$!
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  grep -q '^port ' "$dir/out" && break
  sleep 0.05
done
port=$(awk '/^port /{print $2}' "$dir/out")
[ -n "$port" ] || { echo "bench server did not start:" >&2; cat "$dir/log" >&2; exit 1; }
wrk --latency "${args[@]}" "http://127.0.0.1:$port/bench"
