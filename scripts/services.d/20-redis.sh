# A standalone Redis on a loopback port, in $SERVICES_DIR/redis.
# Exports KV_TEST_REDIS_ADDR (host:port). Besides the default user (no password)
# the server knows the ACL user KV_TEST_REDIS_ACL_USER with the password
# KV_TEST_REDIS_ACL_PASSWORD (made fresh for each start), allowed everything.

# A fresh random password for the test servers, made once per start in this
# shell: every caller runs in a $(...) subshell, which could not keep a value
# made on first use, so each would get a password of its own.
REDIS_TEST_PASSWORD=${REDIS_TEST_PASSWORD:-$(openssl rand -hex 16)}
redis_test_password() {
  echo "${REDIS_TEST_PASSWORD}"
}

# The ACL line of the test user, for a redis.conf.
redis_acl_line() {
  echo "user kvtest on >$(redis_test_password) ~* &* +@all"
}

# A service that is not essential fails the start only under CI=true; elsewhere
# the tests that need it skip.
redis_optional_failure() {
  echo "services: $1 did not start (see ${SERVICES_DIR}/$2)" >&2
  [ "${CI:-}" = "true" ] && return 1
  return 0
}

# The pid of the server answering on loopback port $1 (further redis-cli
# arguments, e.g. for TLS, follow), or nothing.
redis_pid_at() {
  local port=$1
  shift
  redis-cli "$@" -h 127.0.0.1 -p "${port}" info server 2>/dev/null | tr -d '\r' |
    sed -n 's/^process_id://p'
}

# Waits up to 20 s until the server started with pid file $2 answers on port $1
# (redis-cli arguments may follow). The server writes its pid file only once it
# listens, so none after 3 s means it could not bind, e.g. because another set
# of test servers took the port after free_port chose it; a server of someone
# else answering on the port is never taken for ours.
redis_up() {
  local port=$1 pidfile=$2 pid i
  shift 2
  for i in $(seq 1 200); do
    if [ -s "${pidfile}" ]; then
      pid=$(head -n1 "${pidfile}")
      [ "$(redis_pid_at "${port}" "$@")" = "${pid}" ] && return 0
      kill -0 "${pid}" 2>/dev/null || return 1
    elif [ "${i}" -gt 30 ]; then
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# How many ports a server start tries before giving up.
REDIS_START_TRIES=5

# Starts a Redis server on a free loopback port from $1 up and prints the port it
# answers on. The server writes pid file $2, which is copied to $3 (for the stop)
# whenever a server of ours runs. "$4 PORT $5..." starts it; words after -- are
# redis-cli arguments for asking whether it is up (e.g. for TLS). A start that
# fails or a server that dies (it could not bind) moves on to the next port, up
# to REDIS_START_TRIES ports; a server that runs but does not answer fails it.
redis_start() {
  local port=$1 pidfile=$2 keep=$3 starter=()
  shift 3
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    starter+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  for _ in $(seq 1 "${REDIS_START_TRIES}"); do
    port=$(free_port "${port}")
    rm -f "${pidfile}"
    if "${starter[0]}" "${port}" "${starter[@]:1}" >/dev/null && redis_up "${port}" "${pidfile}" "$@"; then
      cp "${pidfile}" "${keep}"
      echo "${port}"
      return 0
    fi
    if [ -s "${pidfile}" ] && kill -0 "$(head -n1 "${pidfile}")" 2>/dev/null; then
      cp "${pidfile}" "${keep}"
      return 1
    fi
    port=$((port + 1))
  done
  return 1
}

# Writes the configuration of a standalone server in $2 for port $1 (TLS only
# when $3 is "tls", with the certificates of $2/tls) and starts it.
redis_standalone_server() {
  local dir=$2 listen="port $1"
  if [ "${3:-}" = tls ]; then
    listen="port 0
tls-port $1
tls-cert-file ${dir}/tls/server.crt
tls-key-file ${dir}/tls/server.key
tls-ca-cert-file ${dir}/tls/ca.crt
tls-auth-clients no"
  fi
  cat >"${dir}/redis.conf" <<CONF
bind 127.0.0.1
${listen}
dir ${dir}
save ""
appendonly no
daemonize yes
pidfile ${dir}/redis.pid
logfile ${dir}/redis.log
$(redis_acl_line)
CONF
  chmod 600 "${dir}/redis.conf"
  redis-server "${dir}/redis.conf"
}

start_20-redis() {
  local dir="${SERVICES_DIR}/redis" port
  mkdir -p "${dir}"
  chmod 700 "${dir}"
  port=$(redis_start 56379 "${dir}/redis.pid" "${SERVICES_DIR}/redis.pid" \
    redis_standalone_server "${dir}") || return 1
  export_env KV_TEST_REDIS_ADDR "127.0.0.1:${port}"
  export_env KV_TEST_REDIS_ACL_USER kvtest
  export_env KV_TEST_REDIS_ACL_PASSWORD "$(redis_test_password)"
}

stop_20-redis() {
  stop_pidfile "${SERVICES_DIR}/redis.pid"
}
