#!/usr/bin/env bash
# Installs what is missing, builds kolvarine-api, starts a local PostgreSQL and
# Redis on loopback ports with their data in .data/ under the checkout, loads the
# schema and a demo project, and runs the server in the foreground on
# 127.0.0.1:${PORT:-4040}. Ctrl-C stops the server and then both databases.
#
#   curl http://127.0.0.1:4040/api/v1/platform/projects/health
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "${root}"

if [ "$(id -u)" -eq 0 ]; then
  scripts/install-deps.sh
fi

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DKOLVARINE_BENCHMARKS=OFF >/dev/null
cmake --build build/run --target kolvarine-api kolvarine-seed kolvarine-demo-auth -j "${KV_JOBS:-$(nproc)}"

export KV_DATA_DIR="${root}/.data"
mkdir -p "${KV_DATA_DIR}"
chmod 755 "${KV_DATA_DIR}"
# The local run needs the plain servers only.
export KV_SERVICES="10-postgres 20-redis"

server_pid=
cleanup() {
  # A second Ctrl-C must not cut the orderly stop short.
  trap '' INT TERM
  trap - EXIT
  if [ -n "${server_pid}" ]; then
    kill -TERM "${server_pid}" 2>/dev/null || true
    # wait returns early when a signal comes in; the server may still be draining.
    while kill -0 "${server_pid}" 2>/dev/null; do wait "${server_pid}" 2>/dev/null || true; done
  fi
  echo "run: stopping the local databases" >&2
  scripts/services.sh stop "${KV_DATA_DIR}" || true
}
# Ctrl-C is the orderly way to stop: the run then ends with status 0.
trap 'cleanup; exit 0' INT TERM
trap cleanup EXIT
scripts/services.sh start "${KV_DATA_DIR}"
chmod 600 "${KV_DATA_DIR}/env" # it holds the database password
# shellcheck source=/dev/null
. "${KV_DATA_DIR}/env"
# shellcheck source=/dev/null
. scripts/dev-env.sh
KV_SEED_BIN=build/run/cmd/kolvarine-seed/kolvarine-seed scripts/seed-demo.sh
# Tokens of the demo callers, made afresh from this run's AUTH_SECRET.
tokens="${KV_DATA_DIR}/demo-tokens"
build/run/cmd/kolvarine-demo-auth/kolvarine-demo-auth "${tokens}"
echo "run: \"Authorization\" headers of the demo user, identity and service token are in ${tokens};" \
  "for example:" >&2
echo "  curl -H '$(sed -n 's/^user: //p' "${tokens}")' -H 'Content-Type: application/json'" \
  "-d '{\"name\":\"p\",\"orgId\":\"6f1c2d9e-8b4a-4c3f-9e2d-1a5b7c8d9e0f\"}'" \
  "http://${HOST}:${PORT}/api/v1/platform/projects" >&2
echo "run: the demo project's secrets in development, decrypted, as the demo user reads them:" >&2
echo "  curl -H '$(sed -n 's/^user: //p' "${tokens}")'" \
  "'http://${HOST}:${PORT}/api/v4/secrets?projectId=demo-project&environment=dev&recursive=true'" >&2

echo "run: kolvarine-api on http://${HOST}:${PORT}; Ctrl-C stops it and the local databases" >&2
# The server runs in the background of this shell so that Ctrl-C reaches the trap,
# which hands the server SIGTERM and waits for its orderly stop.
build/run/cmd/kolvarine/kolvarine-api &
server_pid=$!
status=0
wait "${server_pid}" || status=$?
server_pid=
exit "${status}"
