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

start_20-redis() {
  local dir="${SERVICES_DIR}/redis" port
  mkdir -p "${dir}"
  chmod 700 "${dir}"
  port=$(free_port 56379)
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
  wait_for 20 redis-cli -h 127.0.0.1 -p "${port}" ping || return 1
  cp "${dir}/redis.pid" "${SERVICES_DIR}/redis.pid"
  export_env KV_TEST_REDIS_ADDR "127.0.0.1:${port}"
  export_env KV_TEST_REDIS_ACL_USER kvtest
  export_env KV_TEST_REDIS_ACL_PASSWORD "$(redis_test_password)"
}

stop_20-redis() {
  stop_pidfile "${SERVICES_DIR}/redis.pid"
}
