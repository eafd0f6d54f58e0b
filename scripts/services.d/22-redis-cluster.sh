# A Redis cluster of three masters (no replicas) on loopback ports, in
# $SERVICES_DIR/redis-cluster. Exports KV_TEST_REDIS_CLUSTER_ADDRS (the three
# host:port addresses, comma-separated).

REDIS_CLUSTER_NODES=3

redis_cluster_ok() {
  redis-cli -h 127.0.0.1 -p "$1" cluster info | grep -q '^cluster_state:ok'
}

start_22-redis-cluster() {
  # The cluster bus listens 10000 ports above each node, which must stay below 65536.
  local dir="${SERVICES_DIR}/redis-cluster" port=36579 i try up addrs=() ports=()
  mkdir -p "${dir}"
  for i in $(seq 1 "${REDIS_CLUSTER_NODES}"); do
    mkdir -p "${dir}/${i}"
    up=false
    for try in $(seq 1 "${REDIS_START_TRIES}"); do
      port=$(free_port "${port}")
      while [ "$(free_port $((port + 10000)))" != $((port + 10000)) ]; do
        port=$(free_port $((port + 1)))
      done
      rm -f "${dir}/${i}/redis.pid" "${dir}/${i}/nodes.conf"
      redis-server --bind 127.0.0.1 --port "${port}" --dir "${dir}/${i}" --save "" \
        --appendonly no --cluster-enabled yes --cluster-config-file nodes.conf \
        --cluster-node-timeout 5000 --daemonize yes --pidfile "${dir}/${i}/redis.pid" \
        --logfile "${dir}/${i}/redis.log" >/dev/null 2>&1
      if redis_up "${port}" "${dir}/${i}/redis.pid"; then
        up=true
        break
      fi
      [ -s "${dir}/${i}/redis.pid" ] && break
      port=$((port + 1))
    done
    [ -s "${dir}/${i}/redis.pid" ] && cp "${dir}/${i}/redis.pid" "${SERVICES_DIR}/redis-cluster-${i}.pid"
    if [ "${up}" != true ]; then
      redis_optional_failure redis-cluster "redis-cluster/${i}/redis.log"
      return
    fi
    addrs+=("127.0.0.1:${port}")
    ports+=("${port}")
    port=$((port + 1))
  done
  if ! redis-cli --cluster create "${addrs[@]}" --cluster-yes >"${dir}/create.log" 2>&1 ||
    ! wait_for 30 redis_cluster_ok "${ports[0]}"; then
    redis_optional_failure redis-cluster redis-cluster/create.log
    return
  fi
  # Every node must agree before the tests start.
  for port in "${ports[@]}"; do
    wait_for 30 redis_cluster_ok "${port}" || {
      redis_optional_failure redis-cluster redis-cluster/create.log
      return
    }
  done
  export_env KV_TEST_REDIS_CLUSTER_ADDRS "$(IFS=,; echo "${addrs[*]}")"
}

stop_22-redis-cluster() {
  local i
  for i in $(seq 1 "${REDIS_CLUSTER_NODES}"); do
    stop_pidfile "${SERVICES_DIR}/redis-cluster-${i}.pid"
  done
}
