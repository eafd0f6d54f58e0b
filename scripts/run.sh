#!/usr/bin/env bash
# Installs what is missing, builds kolvarine-api, starts a local PostgreSQL and
# Redis on loopback ports with their data in .data/ under the checkout, seeds a
# demo project, and runs the server in the foreground. Ctrl-C stops the server and
# then both databases.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
fi

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVARINE_BENCHMARKS=OFF >/dev/null
cmake --build build/run --target kolvarine-api -j "$(nproc)"

data="${root}/.data"
mkdir -p "${data}"
chmod 755 "${data}"
server_pid=
cleanup() {
  trap - INT TERM EXIT
  if [ -n "${server_pid}" ] && kill -0 "${server_pid}" 2>/dev/null; then
    kill -TERM "${server_pid}" 2>/dev/null || true
    wait "${server_pid}" 2>/dev/null || true
  fi
  scripts/services.sh stop "${data}" || true
}
trap cleanup INT TERM EXIT
scripts/services.sh start "${data}"
# shellcheck source=/dev/null
. "${data}/env"

# The server's settings for this local run, from where the databases listen.
# shellcheck source=/dev/null
. scripts/dev-env.sh
if [ -x scripts/seed-demo.sh ]; then
  scripts/seed-demo.sh
fi

echo "run: kolvarine-api starting; Ctrl-C stops it and the local databases"
build/run/cmd/kolvarine/kolvarine-api &
server_pid=$!
wait "${server_pid}" || true
