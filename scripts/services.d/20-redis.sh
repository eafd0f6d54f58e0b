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

start_20-redis() {
  local dir="${SERVICES_DIR}/redis" port try
  mkdir -p "${dir}"
  chmod 700 "${dir}"
  port=56379
  for try in $(seq 1 "${REDIS_START_TRIES}"); do
    port=$(free_port "${port}")
    rm -f "${dir}/redis.pid"
    cat >"${dir}/redis.conf" <<CONF
bind 127.0.0.1
port ${port}
dir ${dir}
save ""
appendonly no
daemonize yes
pidfile ${dir}/redis.pid
logfile ${dir}/redis.log
$(redis_acl_line)
CONF
    chmod 600 "${dir}/redis.conf"
    redis-server "${dir}/redis.conf" >/dev/null
    redis_up "${port}" "${dir}/redis.pid" && break
    [ -s "${dir}/redis.pid" ] && kill -0 "$(head -n1 "${dir}/redis.pid")" 2>/dev/null && {
      cp "${dir}/redis.pid" "${SERVICES_DIR}/redis.pid"
      return 1
    }
    [ "${try}" = "${REDIS_START_TRIES}" ] && return 1
    port=$((port + 1))
  done
  cp "${dir}/redis.pid" "${SERVICES_DIR}/redis.pid"
  export_env KV_TEST_REDIS_ADDR "127.0.0.1:${port}"
  export_env KV_TEST_REDIS_ACL_USER kvtest
  export_env KV_TEST_REDIS_ACL_PASSWORD "$(redis_test_password)"
}

stop_20-redis() {
  stop_pidfile "${SERVICES_DIR}/redis.pid"
}
