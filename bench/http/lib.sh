# shellcheck shell=bash
# What the HTTP benchmark scripts share (compare.sh, cost.sh): a work folder with
# PostgreSQL and Redis of its own, nginx serving the health route's answer, the
# real kolvarine-api, and the helpers that read wrk's figures. Every process it
# starts is stopped by pid when the script exits.

pids=()
stop_pid() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Makes the work folder ${work} (named after $1), starts PostgreSQL and Redis in
# it and reads their addresses; everything is stopped and removed on exit.
bench_setup() {
  work=$(mktemp -d "/tmp/kolvarine-$1.XXXXXX")
  chmod 755 "${work}"
  trap bench_cleanup EXIT
  export KV_DATA_DIR="${work}" KV_SERVICES="10-postgres 20-redis" KV_LOCAL_DB_NAME=kolvarine_bench
  scripts/services.sh start "${work}" >/dev/null
  # shellcheck source=/dev/null
  . "${work}/env"
}
bench_cleanup() {
  for pid in "${pids[@]}"; do stop_pid "${pid}"; done
  scripts/services.sh stop "${work}" >/dev/null 2>&1 || true
  rm -rf "${work}"
}

# Below the ephemeral range (32768 and up), where an outgoing connection's local
# port would make the bind fail although nothing listens there.
free_port() {
  local port=$1
  while (exec 3<>"/dev/tcp/127.0.0.1/${port}") 2>/dev/null; do port=$((port + 1)); done
  echo "${port}"
}
wait_for() {
  for _ in $(seq 1 200); do
    curl -fs "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "bench: nothing answers at $1" >&2
  exit 1
}

health=/api/v1/platform/projects/health
body='{"message":"projects service is healthy"}'

# nginx: the same body and headers, one log line per request.
nginx_conf() {
  local workers=$1 port=$2
  cat <<EOF
worker_processes ${workers};
daemon off;
pid ${work}/nginx.pid;
error_log ${work}/nginx-error.log warn;
events { worker_connections 16384; }
http {
  log_format line escape=json '{"time":"\$time_iso8601","level":"INFO","msg":"request completed",'
                              '"reqId":"\$request_id","method":"\$request_method","path":"\$uri",'
                              '"statusCode":\$status,"duration":"\$request_time","remote":"\$remote_addr"}';
  access_log /dev/null line;
  keepalive_requests 100000000;
  client_body_temp_path ${work}/nginx-body;
  proxy_temp_path ${work}/nginx-proxy;
  fastcgi_temp_path ${work}/nginx-fastcgi;
  uwsgi_temp_path ${work}/nginx-uwsgi;
  scgi_temp_path ${work}/nginx-scgi;
  server {
    listen 127.0.0.1:${port};
    location = ${health} {
      default_type application/json;
      add_header X-Request-Id \$request_id;
      add_header Cross-Origin-Opener-Policy same-origin;
      add_header Cross-Origin-Resource-Policy same-origin;
      add_header Origin-Agent-Cluster ?1;
      add_header Referrer-Policy no-referrer;
      add_header Strict-Transport-Security "max-age=31536000; includeSubDomains";
      add_header X-Content-Type-Options nosniff;
      add_header X-Dns-Prefetch-Control off;
      add_header X-Download-Options noopen;
      add_header X-Frame-Options SAMEORIGIN;
      add_header X-Permitted-Cross-Domain-Policies none;
      add_header X-Xss-Protection 0;
      return 200 '${body}\n';
    }
  }
}
EOF
}

# The median of each column over the rounds, given "rps p50 p99" lines.
median() {
  sort -n -k"$1" | awk -v k="$1" '{ v[NR] = $k } END { print v[int((NR + 1) / 2)] }'
}
summary() {
  local file=$1
  echo "$(median 1 <"${file}") $(median 2 <"${file}") $(median 3 <"${file}")"
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

# `command...` pinned to the cpus `pin` (unpinned when empty), with the library
# `preload` (none when empty) preloaded.
run_pinned() {
  local pin=$1 preload=$2
  shift 2
  if [ -n "${preload}" ]; then
    set -- env LD_PRELOAD="${preload}" "$@"
  fi
  if [ -n "${pin}" ]; then
    exec taskset -c "${pin}" "$@"
  fi
  exec "$@"
}

# Starts nginx with `workers` workers, pinned to `pin` (unpinned when empty);
# sets nginx_pid and nginx_url.
start_nginx() {
  local workers=$1 pin=$2 preload=${3:-} port
  port=$(free_port 21400)
  nginx_conf "${workers}" "${port}" >"${work}/nginx.conf"
  (run_pinned "${pin}" "${preload}" nginx -p "${work}" -c "${work}/nginx.conf" \
    -e "${work}/nginx-error.log") &
  nginx_pid=$!
  pids+=("${nginx_pid}")
  nginx_url="http://127.0.0.1:${port}${health}"
  wait_for "${nginx_url}"
}

# Starts the kolvarine-api binary `bin` with the local run's settings, pinned to
# `pin` (unpinned when empty); sets kolvarine_pid and kolvarine_url.
start_kolvarine() {
  local bin=$1 pin=$2 preload=${3:-} port
  port=$(free_port 21500)
  (
    export PORT="${port}"
    # shellcheck source=/dev/null
    . scripts/dev-env.sh
    run_pinned "${pin}" "${preload}" "${bin}"
  ) >/dev/null 2>&1 &
  kolvarine_pid=$!
  pids+=("${kolvarine_pid}")
  kolvarine_url="http://127.0.0.1:${port}${health}"
  wait_for "${kolvarine_url}"
}
