# A standalone Redis on a loopback port, in $SERVICES_DIR/redis.
# Exports KV_TEST_REDIS_ADDR (host:port).

start_20-redis() {
  local dir="${SERVICES_DIR}/redis" port
  mkdir -p "${dir}"
  port=$(free_port 56379)
  redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}" --save "" --appendonly no \
    --daemonize yes --pidfile "${dir}/redis.pid" --logfile "${dir}/redis.log" >/dev/null
  wait_for 20 redis-cli -h 127.0.0.1 -p "${port}" ping || return 1
  cp "${dir}/redis.pid" "${SERVICES_DIR}/redis.pid"
  export_env KV_TEST_REDIS_ADDR "127.0.0.1:${port}"
}

stop_20-redis() {
  stop_pidfile "${SERVICES_DIR}/redis.pid"
}
