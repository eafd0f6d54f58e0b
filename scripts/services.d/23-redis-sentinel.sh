# A master, a replica and three sentinels watching them, on loopback ports, in
# $SERVICES_DIR/redis-sentinel. Exports KV_TEST_REDIS_SENTINEL_ADDRS (the
# sentinels' host:port addresses, comma-separated) and
# KV_TEST_REDIS_SENTINEL_MASTER (the name they know the master by).

REDIS_SENTINELS=3
REDIS_SENTINEL_MASTER=kvmaster

redis_replica_synced() {
  redis-cli -h 127.0.0.1 -p "$1" info replication | grep -q '^master_link_status:up'
}

redis_sentinel_knows() {
  [ "$(redis-cli -h 127.0.0.1 -p "$1" sentinel get-master-addr-by-name "${REDIS_SENTINEL_MASTER}" |
    head -n1)" = "127.0.0.1" ] &&
    redis-cli -h 127.0.0.1 -p "$1" sentinel replicas "${REDIS_SENTINEL_MASTER}" | grep -q .
}

start_23-redis-sentinel() {
  local dir="${SERVICES_DIR}/redis-sentinel" master replica port i addrs=()
  mkdir -p "${dir}/master" "${dir}/replica"
  master=$(free_port 56679)
  replica=$(free_port $((master + 1)))
  for role in master replica; do
    port=${master}
    extra=()
    if [ "${role}" = replica ]; then
      port=${replica}
      extra=(--replicaof 127.0.0.1 "${master}")
    fi
    redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}/${role}" --save "" \
      --appendonly no --daemonize yes --pidfile "${dir}/${role}/redis.pid" \
      --logfile "${dir}/${role}/redis.log" "${extra[@]}" >/dev/null 2>&1
    if ! wait_for 20 redis-cli -h 127.0.0.1 -p "${port}" ping; then
      redis_optional_failure redis-sentinel "redis-sentinel/${role}/redis.log"
      return
    fi
    cp "${dir}/${role}/redis.pid" "${SERVICES_DIR}/redis-sentinel-${role}.pid"
  done
  wait_for 30 redis_replica_synced "${replica}" ||
    { redis_optional_failure redis-sentinel redis-sentinel/replica/redis.log; return; }
  port=$((replica + 1))
  for i in $(seq 1 "${REDIS_SENTINELS}"); do
    port=$(free_port "${port}")
    mkdir -p "${dir}/sentinel-${i}"
    cat >"${dir}/sentinel-${i}/sentinel.conf" <<CONF
bind 127.0.0.1
port ${port}
dir ${dir}/sentinel-${i}
daemonize yes
pidfile ${dir}/sentinel-${i}/sentinel.pid
logfile ${dir}/sentinel-${i}/sentinel.log
sentinel monitor ${REDIS_SENTINEL_MASTER} 127.0.0.1 ${master} 2
sentinel down-after-milliseconds ${REDIS_SENTINEL_MASTER} 2000
sentinel failover-timeout ${REDIS_SENTINEL_MASTER} 10000
CONF
    redis-server "${dir}/sentinel-${i}/sentinel.conf" --sentinel >/dev/null 2>&1
    if ! wait_for 20 redis-cli -h 127.0.0.1 -p "${port}" ping; then
      redis_optional_failure redis-sentinel "redis-sentinel/sentinel-${i}/sentinel.log"
      return
    fi
    cp "${dir}/sentinel-${i}/sentinel.pid" "${SERVICES_DIR}/redis-sentinel-${i}.pid"
    addrs+=("127.0.0.1:${port}")
    port=$((port + 1))
  done
  for addr in "${addrs[@]}"; do
    wait_for 30 redis_sentinel_knows "${addr##*:}" ||
      { redis_optional_failure redis-sentinel redis-sentinel/sentinel-1/sentinel.log; return; }
  done
  export_env KV_TEST_REDIS_SENTINEL_ADDRS "$(IFS=,; echo "${addrs[*]}")"
  export_env KV_TEST_REDIS_SENTINEL_MASTER "${REDIS_SENTINEL_MASTER}"
}

stop_23-redis-sentinel() {
  local i
  for i in $(seq 1 "${REDIS_SENTINELS}"); do
    stop_pidfile "${SERVICES_DIR}/redis-sentinel-${i}.pid"
  done
  stop_pidfile "${SERVICES_DIR}/redis-sentinel-replica.pid"
  stop_pidfile "${SERVICES_DIR}/redis-sentinel-master.pid"
}
