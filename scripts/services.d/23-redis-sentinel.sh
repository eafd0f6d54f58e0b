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

# Starts the master or the replica ($2) on port $1; the replica follows the master
# on port $3.
redis_sentinel_data_server() {
  local port=$1 dir="${SERVICES_DIR}/redis-sentinel/$2" extra=()
  [ "$2" = replica ] && extra=(--replicaof 127.0.0.1 "$3")
  redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}" --save "" \
    --appendonly no --daemonize yes --pidfile "${dir}/redis.pid" \
    --logfile "${dir}/redis.log" "${extra[@]}" 2>/dev/null
}

# Starts sentinel $2 on port $1, watching the master on port $3.
redis_sentinel() {
  local port=$1 dir="${SERVICES_DIR}/redis-sentinel/sentinel-$2"
  cat >"${dir}/sentinel.conf" <<CONF
bind 127.0.0.1
port ${port}
dir ${dir}
daemonize yes
pidfile ${dir}/sentinel.pid
logfile ${dir}/sentinel.log
sentinel monitor ${REDIS_SENTINEL_MASTER} 127.0.0.1 $3 2
sentinel down-after-milliseconds ${REDIS_SENTINEL_MASTER} 2000
sentinel failover-timeout ${REDIS_SENTINEL_MASTER} 10000
CONF
  redis-server "${dir}/sentinel.conf" --sentinel 2>/dev/null
}

start_23-redis-sentinel() {
  local dir="${SERVICES_DIR}/redis-sentinel" master replica port i addrs=()
  mkdir -p "${dir}/master" "${dir}/replica"
  master=$(redis_start 56679 "${dir}/master/redis.pid" "${SERVICES_DIR}/redis-sentinel-master.pid" \
    redis_sentinel_data_server master) ||
    { redis_optional_failure redis-sentinel redis-sentinel/master/redis.log; return; }
  replica=$(redis_start $((master + 1)) "${dir}/replica/redis.pid" \
    "${SERVICES_DIR}/redis-sentinel-replica.pid" redis_sentinel_data_server replica "${master}") ||
    { redis_optional_failure redis-sentinel redis-sentinel/replica/redis.log; return; }
  wait_for 30 redis_replica_synced "${replica}" ||
    { redis_optional_failure redis-sentinel redis-sentinel/replica/redis.log; return; }
  port=$((replica + 1))
  for i in $(seq 1 "${REDIS_SENTINELS}"); do
    mkdir -p "${dir}/sentinel-${i}"
    port=$(redis_start "${port}" "${dir}/sentinel-${i}/sentinel.pid" \
      "${SERVICES_DIR}/redis-sentinel-${i}.pid" redis_sentinel "${i}" "${master}") ||
      { redis_optional_failure redis-sentinel "redis-sentinel/sentinel-${i}/sentinel.log"; return; }
    addrs+=("127.0.0.1:${port}")
    port=$((port + 1))
  done
  for port in "${addrs[@]}"; do
    wait_for 30 redis_sentinel_knows "${port##*:}" ||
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
