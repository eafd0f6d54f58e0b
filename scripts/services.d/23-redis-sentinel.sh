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

# Starts the master or the replica ($1) on a free port from $2 up; prints the
# port it listens on.
redis_sentinel_data_server() {
  local role=$1 port=$2 master=${3:-} dir="${SERVICES_DIR}/redis-sentinel/$1" try extra=()
  [ "${role}" = replica ] && extra=(--replicaof 127.0.0.1 "${master}")
  for try in $(seq 1 "${REDIS_START_TRIES}"); do
    port=$(free_port "${port}")
    rm -f "${dir}/redis.pid"
    redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}" --save "" \
      --appendonly no --daemonize yes --pidfile "${dir}/redis.pid" \
      --logfile "${dir}/redis.log" "${extra[@]}" >/dev/null 2>&1
    if redis_up "${port}" "${dir}/redis.pid"; then
      cp "${dir}/redis.pid" "${SERVICES_DIR}/redis-sentinel-${role}.pid"
      echo "${port}"
      return 0
    fi
    [ -s "${dir}/redis.pid" ] && cp "${dir}/redis.pid" "${SERVICES_DIR}/redis-sentinel-${role}.pid"
    port=$((port + 1))
  done
  return 1
}

start_23-redis-sentinel() {
  local dir="${SERVICES_DIR}/redis-sentinel" master replica port i try addrs=() up
  mkdir -p "${dir}/master" "${dir}/replica"
  master=$(redis_sentinel_data_server master 56679) ||
    { redis_optional_failure redis-sentinel redis-sentinel/master/redis.log; return; }
  replica=$(redis_sentinel_data_server replica $((master + 1)) "${master}") ||
    { redis_optional_failure redis-sentinel redis-sentinel/replica/redis.log; return; }
  wait_for 30 redis_replica_synced "${replica}" ||
    { redis_optional_failure redis-sentinel redis-sentinel/replica/redis.log; return; }
  port=$((replica + 1))
  for i in $(seq 1 "${REDIS_SENTINELS}"); do
    mkdir -p "${dir}/sentinel-${i}"
    up=false
    for try in $(seq 1 "${REDIS_START_TRIES}"); do
      port=$(free_port "${port}")
      rm -f "${dir}/sentinel-${i}/sentinel.pid"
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
      if redis_up "${port}" "${dir}/sentinel-${i}/sentinel.pid"; then
        up=true
        break
      fi
      [ -s "${dir}/sentinel-${i}/sentinel.pid" ] && break
      port=$((port + 1))
    done
    [ -s "${dir}/sentinel-${i}/sentinel.pid" ] &&
      cp "${dir}/sentinel-${i}/sentinel.pid" "${SERVICES_DIR}/redis-sentinel-${i}.pid"
    if [ "${up}" != true ]; then
      redis_optional_failure redis-sentinel "redis-sentinel/sentinel-${i}/sentinel.log"
      return
    fi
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
