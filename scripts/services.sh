#!/usr/bin/env bash
# Starts and stops the servers the tests and the local run need, each on a free
# loopback port, with its data under one folder:
#
#   scripts/services.sh start DIR   starts them and writes DIR/env (shell exports)
#   scripts/services.sh stop DIR    stops what DIR/*.pid names, by pid only
#
# KV_SERVICES, when set, names the services to start or stop (default: all).
#
# Each service lives in scripts/services.d/<name>.sh and defines start_<name> and
# stop_<name>. Under CI=true a server that does not come up fails the start.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# A loopback port nobody listens on, from $1 upwards.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; do port=$((port + 1)); done
  # Another set of test servers may still take it before ours binds: the Redis
  # starts retry on the next port (redis_start).
  echo "${port}"
}

# Records an export line for the tests.
export_env() {
  echo "export $1='$2'" >>"${SERVICES_DIR}/env"
  export "$1=$2"
}

# Stops the process whose pid is in file $1 and waits for it.
stop_pidfile() {
  local file=$1 pid
  [ -f "${file}" ] || return 0
  pid=$(head -n1 "${file}")
  if [ -n "${pid}" ] && kill -0 "${pid}" 2>/dev/null; then
    kill -TERM "${pid}" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "${pid}" 2>/dev/null || break; sleep 0.1; done
    kill -0 "${pid}" 2>/dev/null && kill -KILL "${pid}" 2>/dev/null || true
  fi
  rm -f "${file}"
}

# Waits up to $1 seconds for command $2... to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq 1 $((seconds * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Makes in $1, once, a CA certificate named $2 ($1/ca.$3), a second CA that signed
# nothing ($1/other-ca.$3, for tests of refused servers), and a key and certificate
# for the name "localhost" signed by the first, with subjectAltName $4
# ($1/server.key, readable by its owner only, and $1/server.crt). The CAs' keys are
# not kept. What openssl says goes to $1.log and is shown when a step fails.
make_test_tls() {
  local tls=$1 ca_name=$2 ext=$3 san=$4
  [ -f "${tls}/server.crt" ] && return 0
  mkdir -p "${tls}"
  (
    cd "${tls}" &&
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=${ca_name}" \
        -keyout ca.key -out "ca.${ext}" &&
      openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=kolvarine other CA" \
        -keyout other-ca.key -out "other-ca.${ext}" &&
      openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key \
        -out server.csr &&
      printf 'subjectAltName=%s\n' "${san}" >server.ext &&
      openssl x509 -req -in server.csr -CA "ca.${ext}" -CAkey ca.key -CAcreateserial -days 30 \
        -extfile server.ext -out server.crt
    local status=$?
    rm -f ca.key other-ca.key server.csr server.ext ca.srl
    [ "${status}" -eq 0 ] || rm -f server.crt
    exit "${status}"
  ) >"${tls}.log" 2>&1 || {
    cat "${tls}.log" >&2
    return 1
  }
  chmod 600 "${tls}/server.key"
  chmod 644 "${tls}/ca.${ext}" "${tls}/other-ca.${ext}" "${tls}/server.crt"
}

for f in "${here}"/services.d/*.sh; do
  # shellcheck source=/dev/null
  . "${f}"
done
services=()
for f in "${here}"/services.d/*.sh; do services+=("$(basename "${f}" .sh)"); done
# KV_SERVICES="10-postgres 20-redis" limits a start or stop to those services (the
# local run needs no TLS, cluster or sentinel servers).
if [ -n "${KV_SERVICES:-}" ]; then read -r -a services <<<"${KV_SERVICES}"; fi

cmd=${1:-}
SERVICES_DIR=${2:-}
if [ -z "${cmd}" ] || [ -z "${SERVICES_DIR}" ]; then
  echo "usage: $0 start|stop DIR" >&2
  exit 2
fi
mkdir -p "${SERVICES_DIR}"
SERVICES_DIR="$(cd "${SERVICES_DIR}" && pwd)"
export SERVICES_DIR

case "${cmd}" in
  start)
    : >"${SERVICES_DIR}/env"
    for s in "${services[@]}"; do
      if ! "start_${s}"; then
        echo "services: ${s} did not start" >&2
        for t in "${services[@]}"; do "stop_${t}" || true; done
        exit 1
      fi
    done
    ;;
  stop)
    for ((i = ${#services[@]} - 1; i >= 0; i--)); do "stop_${services[i]}" || true; done
    ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
